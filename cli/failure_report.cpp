#include "failure_report.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "cli_errors.h"
#include "pictures/errors.h"
#include "scrape/errors.h"
#include "scrape/run/run_journal.h"
#include "scrape/text/utf8.h"
#include "usage.h"

namespace cli {
namespace {

constexpr int kExitBrokenPipe = 128 + SIGPIPE;

void Report(const std::string& utf8_line) { std::fprintf(stderr, "%s\n", utf8_line.c_str()); }

// Windows-1251 texts of the page side are made UTF-8 here, and only here.
std::string PageSideText(const scrape::Exception& e) { return scrape::ConsoleText(scrape::ReportText(e.Message())); }

}  // namespace

int ReportFailure(const char* command) {
  const std::string prefix = std::string(command) + ": ";
  try {
    throw;
  } catch (const EBrokenPipe&) {
    return kExitBrokenPipe;
  } catch (const EUsage& e) {
    Report(e.what());
    if (e.Hint()) std::fputs(kTryHelp, stderr);
    return kExitUsage;
  } catch (const scrape::EConvertError& e) {
    Report(PageSideText(e));
    return kExitUsage;
  } catch (const scrape::EJournalError& e) {
    Report(prefix + scrape::ConsoleText(e.Message()));
    return kExitUsage;
  } catch (const scrape::EProxySetting& e) {
    // Quotes the setting as given, already the terminal's text.
    Report(prefix + e.Message());
    return kExitUsage;
  } catch (const scrape::EFCreateError& e) {
    Report(PageSideText(e));
    return kExitOutput;
  } catch (const scrape::Exception& e) {
    Report(PageSideText(e));
    return kExitFailure;
  } catch (const pictures::EInUse& e) {
    Report(prefix + e.what());
    return kExitUsage;
  } catch (const pictures::ESettingRefused& e) {
    Report(prefix + e.what());
    return kExitUsage;
  } catch (const pictures::EInputError& e) {
    Report(prefix + e.what());
    return kExitUsage;
  } catch (const pictures::ELedgerRefused& e) {
    Report(prefix + e.what());
    return kExitUsage;
  } catch (const pictures::EDownloadDir& e) {
    Report(prefix + e.what());
    return kExitOutput;
  } catch (const std::bad_alloc&) {
    Report("Out of memory");
    return kExitFailure;
  } catch (const std::exception& e) {
    Report(prefix + e.what());
    return kExitFailure;
  }
}

}  // namespace cli
