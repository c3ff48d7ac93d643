// parser-cli scrape over long runs: many queries, JSON lines, retries, the
// end of the results, and a journal that survives being killed.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"

namespace cli_test {
namespace {

using namespace std::chrono_literals;

using LongRunCli = ParserCli;

// Queries are read in command-line order, and "-" reads them from standard input. Each query
// becomes one URL per page from --from to --to. The file contributes two queries: the byte-order
// mark, the blank line and both '#' lines are dropped, including the last one, which ends with a
// bare CR.
TEST_F(LongRunCli, QueriesFromArgumentsAndFilesRunInOrder) {
  // A byte-order mark first; LF, CR LF and CR alone each end a line.
  const std::string file = Write("q.txt", "\xEF\xBB\xBF# cats first\n\nкот\r\nпёс\n#x\r");
  // Standard input "c\rd\r" gives the queries c and d through the "-" source, which comes after
  // the file and before the second --query.
  const Finished r = Scrape({"--query", "a", "--queries", file, "--queries", "-", "--query", "b b", "--from", "2",
                             "--to", "3", "--dry-run"},
                            "c\rd\r");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string base = "http://" + Host() + "/search/?query=";
  std::string expected;
  // The expected order is argument a, the two file queries in percent-encoded form, c and d from
  // standard input, then "b b" with its space sent as '+'. Six queries times pages 2 and 3 give 12
  // URLs.
  for (const std::string q : {"a", "%EA%EE%F2", "%EF%B8%F1", "c", "d", "b+b"}) {
    expected += base + q + "&p=2\n" + base + q + "&p=3\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(server.ConnectionCount(), 0u) << "a dry run sends nothing";
}

// Every query file is checked before the first request. An error names the file and its 1-based
// line and exits with status 2.
TEST_F(LongRunCli, ABadQueryLineStopsTheRunBeforeAnyRequest) {
  const std::string not_utf8 = Write("bad1.txt", "ok\n# a comment may hold anything: \xff\n\xff\n");
  const std::string no_cp1251 = Write("bad2.txt", "кот\n\n中\n");
  const std::string nul = Write("bad3.txt", std::string("a\rb\0c\n", 6));
  const std::string tab = Write("bad4.txt", "a\n\nb\tc\n");
  const struct {
    std::string file;
    std::string err;
  } rows[] = {
      {not_utf8, "parser-cli scrape: " + not_utf8 + ":3: the query is not valid UTF-8\n"},
      {no_cp1251, "parser-cli scrape: " + no_cp1251 + ":3: the query character U+4E2D \"中\" has no Windows-1251 form\n"},
      {nul, "parser-cli scrape: " + nul + ":2: the query holds the control byte 0x00\n"},
      {tab, "parser-cli scrape: " + tab + ":3: the query holds the control byte 0x09\n"},
      {(dir / "missing.txt").string(),
       "parser-cli scrape: cannot read " + (dir / "missing.txt").string() + ": No such file or directory\n"},
  };
  // Each row is a separate run for page 1 only. The missing file yields the system's error text
  // after "cannot read".
  for (const auto& row : rows) {
    const Finished r = Scrape({"--queries", row.file, "--from", "1", "--to", "1"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, row.err);
  }
  // None of the five refused runs opened a connection.
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// In JSON lines, a quote or backslash in the query or URL is escaped the JSON way. Control bytes
// and bytes above 0x7f in a link are percent-encoded instead, for example tab to %09 and 0x7f to
// %7F.
TEST_F(LongRunCli, JsonLinesEscapeAndDecodeTheirText) {
  server.Respond(Ok(Page({"a\"b\\c", std::string("t\tn\x01\x1f", 5) + "\x7f", "\xEA\xEE\xF2/\xB8.jpg"})));
  // The quote in the query comes out as \" in every record, while its Cyrillic letters are written
  // unescaped.
  const Finished r = Scrape({"--query", "к\"т", "--from", "7", "--to", "7", "--format", "jsonl", "--quiet"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"query\":\"к\\\"т\",\"page\":7,\"url\":\"http://a\\\"b\\\\c\"}\n"
            "{\"query\":\"к\\\"т\",\"page\":7,\"url\":\"http://t%09n%01%1F%7F\"}\n"
            "{\"query\":\"к\\\"т\",\"page\":7,\"url\":\"http://%EA%EE%F2/%B8.jpg\"}\n");
}

// With --stop-after-empty 2, a query ends after two empty pages in a row. Page 1 has a link and
// pages 2 and 3 are empty, so pages 4 and 5 are never asked for. The six responses are served
// three per query.
TEST_F(LongRunCli, AQueryEndsAtTheEndOfItsResults) {
  for (const auto& values : std::vector<std::vector<std::string>>{{"k/1"}, {}, {}, {"b/1"}, {}, {}}) {
    server.Respond(Ok(Page(values)));
  }
  // --lf ends output lines with "\n" instead of the default "\r\n" seen in the other tests.
  const Finished r = Scrape({"--query", "кот", "--query", "b", "--from", "1", "--to", "5", "--stop-after-empty", "2",
                             "--lf"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "http://k/1\nhttp://b/1\n");
  // "end 2" and "from page 2 on" name the first page of the empty streak, while "3 pages" counts
  // every page fetched, empty ones included.
  EXPECT_EQ(r.err,
            "parser-cli: query 'кот' has no results from page 2 on\n"
            "parser-cli: query 'b' has no results from page 2 on\n"
            "parser-cli scrape: query 'кот': 3 pages, 1 link; links 1, end 2\n"
            "parser-cli scrape: query 'b': 3 pages, 1 link; links 1, end 2\n"
            "Парсинг окончен\n");
  // 6 = 3 fetched pages × 2 queries, which confirms that pages 4 and 5 of each query were skipped.
  EXPECT_EQ(server.ConnectionCount(), 6u);
}

// Retries are told even with --quiet, which only drops the progress, the
// end notice and the short-page warnings.
TEST_F(LongRunCli, RetriesAreShownWithTheirWait) {
  // Both passes expect the same retry line; only the summary and the closing line disappear under
  // --quiet.
  for (const bool quiet : {false, true}) {
    // Retry-After: 1 is the wait that the retry line shows as "1.0 s".
    server.Respond("HTTP/1.1 503 Busy\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n");
    server.Respond(Ok(Page({"h/1.jpg"})));
    // --retries 2 allows two retries. Only the first is used, because the second response
    // succeeds.
    std::vector<std::string> args = {"--query", "q", "--from", "1", "--to", "1", "--retries", "2"};
    if (quiet) args.push_back("--quiet");
    const Finished r = Scrape(args);
    EXPECT_EQ(r.exit_code, 0);
    // The default line ending is "\r\n".
    EXPECT_EQ(r.out, "http://h/1.jpg\r\n");
    EXPECT_EQ(r.err, "parser-cli: page 1 of query 'q': HTTP/1.1 503 Busy; retry 1 of 2 in 1.0 s\n" +
                         std::string(quiet ? "" : "parser-cli scrape: query 'q': 1 page, 1 link; links 1\nПарсинг окончен\n"));
  }
}

// The server reads each request and then holds the connection for 3 s without answering, so each
// 0.2 s timeout expires. --retries 1 means two attempts, hence two scripted connections. The run
// exits with status 1, and the wait shown is 1.0 s even without a Retry-After header.
TEST_F(LongRunCli, ATimeoutFailsAndIsRetried) {
  for (int k = 0; k < 2; ++k) {
    server.Script([](testing_support::LoopbackServer::Connection& c) {
      c.ReadRequest();
      c.Hold(3000ms);
    });
  }
  const Finished r = Scrape({"--query", "q", "--from", "1", "--to", "1", "--timeout", "0.2", "--retries", "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "parser-cli: page 1 of query 'q': Read Timeout; retry 1 of 1 in 1.0 s\nRead Timeout.\n");
}

// A body still cut short of its length when the retries run out is kept
// (each link found in it is whole) but is never success: it is warned
// about, --quiet or not, recorded as short, and the run, and any rerun of
// its journal, ends with exit status 4.
TEST_F(LongRunCli, AShortPageIsWarnedAboutAndEndsTheRunWithItsOwnStatus) {
  // Content-Length 900 is more than the body sent, so this response always ends before its
  // declared length.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n" + Page({"h/1.jpg"});
  const std::string warning =
      "parser-cli: warning: page 1 of query 'q': the page ended before its declared length; its links are kept\n";
  const std::string summary = "parser-cli: 1 page stayed short after its retries\n";
  const std::string out = (dir / "out.txt").string();
  const std::string journal = (dir / "out.journal").string();
  // The output and journal are removed at the end of each pass, so the --quiet pass starts without
  // a journal.
  for (const bool quiet : {false, true}) {
    // Page 0 is whole. Page 1 is cut short on its first try and again on its one retry, so it
    // stays short.
    server.Respond(Ok(Page({"h/0.jpg"})));
    server.Respond(cut);
    server.Respond(cut);
    std::vector<std::string> args = {"--query", "q", "--from", "0", "--to", "1", "--retries", "1", "--output", out,
                                     "--journal", journal};
    if (quiet) args.push_back("--quiet");
    const Finished r = Scrape(args);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(ReadFile(out), "http://h/0.jpg\r\nhttp://h/1.jpg\r\n");
    EXPECT_EQ(r.err, "parser-cli: page 1 of query 'q': the page ended before its declared length; retry 1 of 1 in "
                     "1.0 s\n" + warning +
                         (quiet ? "" : "parser-cli scrape: query 'q': 2 pages, 2 links; links 2\nПарсинг окончен\n") +
                         summary);
    // The rerun finds the journal complete and makes no request, yet it still exits with status 4
    // because the journal recorded the short page.
    const Finished again = Scrape(args);
    EXPECT_EQ(again.exit_code, 4);
    EXPECT_EQ(again.err, "parser-cli: the run in " + journal + " is already complete\n");
    fs::remove(out);
    fs::remove(journal);
  }
  // 6 = three responses per pass × 2 passes; the two reruns made no connection.
  EXPECT_EQ(server.ConnectionCount(), 6u);
}

// On a terminal the progress line counts across queries.
TEST_F(LongRunCli, ProgressOnATerminalCountsAcrossQueries) {
  ServePages(2);
  // script(1) runs the command on a pseudo-terminal, so its stderr is a terminal. The redirections
  // are applied left to right: "2>&1" first points stderr at the captured terminal, and only then
  // ">/dev/null" discards stdout, leaving just the progress in r.out.
  const Finished r = Shell("script -qec \"" + std::string(PARSER_CLI) + " scrape --host " + Host() +
                           " --query a --query b --from 1 --to 1 --lf 2>&1 >/dev/null\" /dev/null");
  // The progress line starts with "\r" to redraw in place. "query 2 of 2" shows that the count
  // spans both --query values.
  EXPECT_NE(r.out.find("\rquery 2 of 2, page 1 of 1, 2 links, "), std::string::npos) << r.out;

  ServePages(1);
  const Finished quiet = Shell("script -qec \"" + std::string(PARSER_CLI) + " scrape --host " + Host() +
                               " --query a --from 1 --to 1 --quiet 2>&1 >/dev/null\" /dev/null");
  EXPECT_EQ(quiet.out, "") << "--quiet draws no progress, even on a terminal";
}

// A link holding a line break cannot forge a line of its own; a negative
// pause is no pause, as in the window.
TEST_F(LongRunCli, EveryLinkIsOneLine) {
  // The first link holds CR LF, and the second holds 0x01, a tab and 0x7f.
  server.Respond(Ok(Page({"a.example/1.jpg\r\nfile:///etc/passwd", "b\x01\t\x7F"})));
  server.Respond(Ok(Page({"c"})));
  // --delay -5 is accepted and gives no pause between the two pages.
  const Finished r = Scrape({"--query", "q", "--from", "1", "--to", "2", "--delay", "-5", "--quiet"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // CR and LF inside a link become %0D%0A, so each link takes exactly one "\r\n"-ended line.
  EXPECT_EQ(r.out, "http://a.example/1.jpg%0D%0Afile:///etc/passwd\r\nhttp://b%01%09%7F\r\nhttp://c\r\n");
}

// Every bad value exits with status 2 and an exact message before any request. The seconds range
// 0.001 to 86400 is inclusive of its ends, and "1e3" is refused although 1000 lies inside it, so
// exponent notation is not accepted. The "--retries x" message carries no "parser-cli scrape:"
// prefix.
TEST_F(LongRunCli, OptionValuesAreChecked) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--journal", "j"}, "parser-cli scrape: --journal needs --output\n"},
      {{"--format", "xml"}, "parser-cli scrape: --format is 'lines' or 'jsonl', not 'xml'\n"},
      {{"--stop-after-empty", "0"}, "parser-cli scrape: --stop-after-empty must be 1 or more\n"},
      {{"--retries", "-1"}, "parser-cli scrape: --retries must be 0 or more\n"},
      {{"--jitter", "-5"}, "parser-cli scrape: --jitter must be 0 or more\n"},
      {{"--timeout", "0"}, "parser-cli scrape: --timeout needs a number of seconds from 0.001 to 86400, not '0'\n"},
      {{"--timeout", "1e3"}, "parser-cli scrape: --timeout needs a number of seconds from 0.001 to 86400, not '1e3'\n"},
      {{"--timeout", "0.0001"},
       "parser-cli scrape: --timeout needs a number of seconds from 0.001 to 86400, not '0.0001'\n"},
      {{"--max-time", "0.0009"},
       "parser-cli scrape: --max-time needs a number of seconds from 0.001 to 86400, not '0.0009'\n"},
      {{"--max-time", "86401"},
       "parser-cli scrape: --max-time needs a number of seconds from 0.001 to 86400, not '86401'\n"},
      {{"--retries", "x"}, "'x' is not a valid integer value.\n"},
  };
  for (const auto& row : rows) {
    // Each row's options are appended to a valid single-page run, so only the row's option can
    // cause the refusal.
    std::vector<std::string> args = {"--query", "q", "--from", "1", "--to", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const Finished r = Scrape(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// Adds a fixed output file and journal inside the test directory, shared by the helper and every
// JournalCli test.
class JournalCli : public LongRunCli {
protected:
  // A run whose page 2 fails, leaving a journal with page 1 finished.
  void RunUntilPageTwoFails() {
    server.Respond(Ok(Page({"h/1.jpg"})));
    // The 404 ends the run with status 1 after page 1 has been written and recorded. Later tests
    // count two connections after this helper, so the 404 is not retried here.
    server.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    const Finished r = Scrape(Args());
    // An ASSERT failing inside this void helper returns only from the helper; the calling test
    // goes on running.
    ASSERT_EQ(r.exit_code, 1) << r.err;
    ASSERT_EQ(ReadFile(out), "http://h/1.jpg\r\n");
  }
  // The default --to 3 is the run that the journal records. Passing another value makes a run with
  // different arguments.
  std::vector<std::string> Args(const std::string& to = "3") const {
    return {"--query", "q", "--from", "1", "--to", to, "--output", out.string(), "--journal", journal.string()};
  }
  fs::path out = dir / "out.txt";
  fs::path journal = dir / "run.journal";
};

TEST_F(JournalCli, AResumedRunGoesOnAfterItsLastFinishedPage) {
  RunUntilPageTwoFails();
  // A dry run that resumes from the journal lists only pages 2 and 3, after the last finished
  // page.
  const Finished dry = Scrape([&] { auto a = Args(); a.push_back("--dry-run"); return a; }());
  EXPECT_EQ(dry.out, "http://" + Host() + "/search/?query=q&p=2\nhttp://" + Host() + "/search/?query=q&p=3\n");

  // A page written after its record, and a record cut short, are dropped.
  std::ofstream(out, std::ios::binary | std::ios::app) << "http://h/partial";
  // "page 0 2 4" has no line break, so it is a record cut short and is dropped when the journal is
  // read.
  std::ofstream(journal, std::ios::binary | std::ios::app) << "page 0 2 4";
  server.Respond(Ok(Page({"h/2.jpg"})));
  server.Respond(Ok(Page({"h/3.jpg"})));
  const Finished r = Scrape(Args());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(out), "http://h/1.jpg\r\nhttp://h/2.jpg\r\nhttp://h/3.jpg\r\n");
  const auto requests = server.Requests();
  // 4 = the two requests of the first run plus pages 2 and 3 of the resume.
  ASSERT_EQ(requests.size(), 4u);
  // requests[2] is the first request of the resumed run. rfind with position 0 checks that it
  // starts with the page-2 request line.
  EXPECT_EQ(requests[2].rfind("GET /search/?query=q&p=2 ", 0), 0u) << requests[2];

  // A third run finds every page recorded, exits with status 0 because no page was short, and
  // connects nowhere.
  const Finished again = Scrape(Args());
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.err, "parser-cli: the run in " + journal.string() + " is already complete\n");
  EXPECT_EQ(server.ConnectionCount(), 4u);
}

// Each row misuses the journal in one way. The run must exit with status 2 and leave the output,
// the journal and the notes file byte for byte as they were; after each row both files are
// restored, so the rows stay independent.
TEST_F(JournalCli, AMisusedJournalLeavesEverythingAlone) {
  RunUntilPageTwoFails();
  const std::string journal_text = ReadFile(journal);
  const std::string out_text = ReadFile(out);
  // The notes file is longer than the output, so cutting it back to the journal's recorded length
  // would visibly change it.
  const std::string notes = Write("notes.txt", "a file of notes, longer than the run's output\n");
  const auto with = [&](std::vector<std::string> extra) {
    auto a = Args();
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string differs = "parser-cli scrape: the journal " + journal.string() +
                              " belongs to a run with other arguments: ";
  const std::string first_line = journal_text.substr(0, journal_text.find('\n') + 1);
  // Everything from the first "page " line to the end: with only page 1 finished, that is page 1's
  // record. Appending it again gives a duplicate record.
  const std::string first_record = journal_text.substr(journal_text.find("\npage ") + 1);
  const struct {
    std::vector<std::string> args;
    std::function<void()> before;
    std::string err;
  } rows[] = {
      {Args("4"), [] {}, differs + "--to differs\n"},
      {[&] { auto a = Args(); a[1] = "other"; return a; }(), [] {}, differs + "--query differs\n"},
      {with({"--query", "more"}), [] {}, differs + "--query differs\n"},
      {with({"--unique"}), [] {}, differs + "--unique differs\n"},
      {with({"--format", "jsonl"}), [] {}, differs + "--format differs\n"},
      {with({"--lf"}), [] {}, differs + "--lf differs\n"},
      {with({"--host", "127.0.0.2:1"}), [] {}, differs + "--host differs\n"},
      {with({"--from", "0"}), [] {}, differs + "--from differs\n"},
      {with({"--stop-after-empty", "1"}), [] {}, differs + "--stop-after-empty differs\n"},
      // Another file, even a longer one, is never cut to the journal's length.
      {with({"--output", notes}), [] {}, differs + "--output differs\n"},
      {Args(), [&] { std::ofstream(out, std::ios::binary | std::ios::trunc) << "http://h/1"; },
       "parser-cli scrape: " + out.string() + " is shorter than the journal " + journal.string() +
           " says (10 bytes, not 16): it was changed after the run\n"},
      {Args(), [&] { std::ofstream(out, std::ios::binary | std::ios::trunc) << "http://h/1.jpX\r\n"; },
       "parser-cli scrape: " + out.string() + " is not what the run of the journal " + journal.string() +
           " wrote: its first 16 bytes differ\n"},
      // Each line whole and checked, but page 1 twice: not the run's order.
      {Args(), [&] { std::ofstream(journal, std::ios::binary | std::ios::app) << first_record; },
       "parser-cli scrape: the journal " + journal.string() + " is damaged: page record 2 is out of the run's order\n"},
      {Args(), [&] { std::ofstream(journal, std::ios::binary | std::ios::app) << "page 0 2 16 0 done 00 1\n" << first_record; },
       "parser-cli scrape: the journal " + journal.string() + " is damaged at line " +
           std::to_string(std::count(journal_text.begin(), journal_text.end(), '\n') + 1) + "...\n"},
      {Args(),
       [&] {
         // Only the header line is replaced, with version 1; the page records after it are kept
         // unchanged.
         std::ofstream(journal, std::ios::binary | std::ios::trunc)
             << "parser-cli-journal 1 811ba0f22830efd0\n" << journal_text.substr(first_line.size());
       },
       "parser-cli scrape: the journal " + journal.string() +
           " has format version 1, not 2: it was written by another version of parser-cli\n"},
  };
  for (const auto& row : rows) {
    // The row's change is made first and the snapshots are taken after it, so the checks below see
    // that the scrape itself wrote nothing.
    row.before();
    const std::string out_before = ReadFile(out);
    const std::string journal_before = ReadFile(journal);
    const Finished r = Scrape(row.args);
    EXPECT_EQ(r.exit_code, 2) << row.err;
    // For rows ending in "...", only the text before those four characters and the newline is
    // compared. Rows without "..." must match the error text exactly.
    if (row.err.ends_with("...\n")) {
      EXPECT_EQ(r.err.substr(0, row.err.size() - 4), row.err.substr(0, row.err.size() - 4));
    } else {
      EXPECT_EQ(r.err, row.err);
    }
    EXPECT_EQ(ReadFile(out), out_before);
    EXPECT_EQ(ReadFile(journal), journal_before);
    EXPECT_EQ(ReadFile(notes), "a file of notes, longer than the run's output\n");
    // Restoring both files after each row keeps every row's starting state the same.
    std::ofstream(out, std::ios::binary | std::ios::trunc) << out_text;
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << journal_text;
  }
  // Only the two requests of RunUntilPageTwoFails were made; no misused run connected.
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// A second run on the same output or journal is told so, with one message,
// before it changes anything; flock(1) holds the lock a running scrape would.
TEST_F(JournalCli, FilesInUseByAnotherRunAreRefused) {
  RunUntilPageTwoFails();
  const std::string out_text = ReadFile(out);
  const std::string journal_text = ReadFile(journal);
  std::string command = std::string(PARSER_CLI) + " scrape --host " + Host();
  // Each argument is single-quoted for the shell that Shell starts.
  for (const std::string& arg : Args()) command += " '" + arg + "'";
  // Whichever file the lock is held on, the message names both the output and the journal, and
  // neither file is changed.
  for (const fs::path& held : {out, journal}) {
    // flock(1) takes the lock on the file, runs the command while holding it, and releases the
    // lock when the command ends.
    const Finished r = Shell("flock " + held.string() + " " + command);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "parser-cli scrape: " + out.string() + " and " + journal.string() + " are in use by another run\n");
    EXPECT_EQ(ReadFile(out), out_text);
    EXPECT_EQ(ReadFile(journal), journal_text);
  }
  // Without --journal, only the output is locked, and only it is named in the message.
  const Finished alone = Shell("flock " + out.string() + " " + std::string(PARSER_CLI) + " scrape --host " + Host() +
                               " --query q --from 1 --to 1 --output " + out.string());
  EXPECT_EQ(alone.exit_code, 2);
  EXPECT_EQ(alone.err, "parser-cli scrape: " + out.string() + " is in use by another run\n");
  // Only the two requests of RunUntilPageTwoFails were made; every refused run stopped before
  // connecting.
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// A FIFO cannot be cut back to a record: refused before any file is made.
TEST_F(JournalCli, AJournalNeedsARegularOutputFile) {
  const fs::path fifo = dir / "fifo";
  // A FIFO is made at the output path, which the run must refuse when --journal is given.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Finished r = Scrape({"--query", "q", "--from", "1", "--to", "1", "--output", fifo.string(), "--journal",
                             journal.string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "parser-cli scrape: --journal needs --output to be a regular file, and " + fifo.string() +
                       " is not one\n");
  // The refusal comes before the journal is created.
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// The empty pages counted before a stop still count after it: the resumed
// query ends where an uninterrupted one would, with the same notice.
TEST_F(JournalCli, TheEmptyPageStreakSurvivesAResume) {
  auto args = Args("5");
  args.insert(args.end(), {"--stop-after-empty", "2", "--lf"});
  // Page 1 has a link and page 2 is empty, which starts a streak of one. Page 3's 404 then ends
  // the first run with status 1.
  server.Respond(Ok(Page({"h/1.jpg"})));
  server.Respond(Ok(Page({})));
  server.Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(Scrape(args).exit_code, 1);
  // The resumed run fetches page 3 again and finds it empty. Together with page 2 that makes two
  // empty pages in a row, so the query ends without fetching pages 4 and 5.
  server.Respond(Ok(Page({})));
  const Finished r = Scrape(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The notice still names page 2, recorded by the first run, and "3 pages" counts pages from both
  // runs.
  EXPECT_EQ(r.err,
            "parser-cli: query 'q' has no results from page 2 on\n"
            "parser-cli scrape: query 'q': 3 pages, 1 link; links 1, end 2\nПарсинг окончен\n");
  // 4 = the three responses of the first run plus the one page of the resume.
  EXPECT_EQ(server.ConnectionCount(), 4u);
}

// The new output and journal have their folder synced; then per page its
// lines are written, then synced, and only then is its record written and
// synced, the record being the commit point.
TEST_F(JournalCli, EachPageIsWrittenAndSyncedBeforeItsRecord) {
  ServePages(2);
  const fs::path trace = dir / "trace";
  // LeakSanitizer cannot run under ptrace; the other sanitizers can.
  std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -y -e "
                        "trace=write,fdatasync,fsync -o " +
                        trace.string() + " " + PARSER_CLI + " scrape --host " + Host();
  for (const std::string& arg : Args("2")) command += " '" + arg + "'";
  const Finished r = Shell(command);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string steps;
  std::istringstream lines(ReadFile(trace));
  // Every traced write or sync is reduced to one step named for the file it touched, and calls on
  // other descriptors are skipped.
  for (std::string line; std::getline(lines, line);) {
    const std::string file = line.find("<" + out.string() + ">") != std::string::npos       ? "out"
                             : line.find("<" + journal.string() + ">") != std::string::npos ? "journal"
                             : line.find("<" + dir.string() + ">") != std::string::npos     ? "folder"
                                                                                            : "";
    if (file.empty()) continue;
    // fdatasync and fsync both count as a sync.
    const bool sync = line.find("fdatasync(") != std::string::npos || line.find("fsync(") != std::string::npos;
    const std::string step = (sync ? "sync " : "write ") + file + "\n";
    // A page may take several writes.
    if (sync || !steps.ends_with(step)) steps += step;
  }
  // The expected trace is two syncs of the folder for the new files, then the journal's first
  // write and sync, then for each of the two pages: lines written and synced, and only after that
  // its record written and synced.
  EXPECT_EQ(steps,
            "sync folder\nsync folder\nwrite journal\nsync journal\n"
            "write out\nsync out\nwrite journal\nsync journal\n"
            "write out\nsync out\nwrite journal\nsync journal\n");
}

// Killed at random instants and resumed each time, a run ends with the
// same bytes as one that ran through.
TEST(JournalKill, AKilledRunResumedToTheEndEqualsAnUninterruptedOne) {
  // The demo site listens on a port chosen by the system. The first line it prints ends with that
  // port.
  Background site({DEMO_SITE, "--port", "0", "--last-page", "8", "--links", "20"});
  const std::size_t colon = site.FirstLine().rfind(':');
  ASSERT_NE(colon, std::string::npos) << site.FirstLine();
  // The port is taken from after the last colon of the first line, and the substr length also
  // drops the line's final character.
  const std::string host = "127.0.0.1:" + site.FirstLine().substr(colon + 1, site.FirstLine().size() - colon - 2);
  // The process id in the directory name keeps test processes running at the same time apart.
  const fs::path dir = fs::temp_directory_path() / ("parser-cli-kill-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // The same query twice, so that --unique has links to drop.
  const std::vector<std::vector<std::string>> variants = {
      {}, {"--unique"}, {"--stop-after-empty", "1"}, {"--format", "jsonl", "--unique", "--stop-after-empty", "2"}};
  // A fixed seed makes the sequence of drawn kill instants the same on every run.
  std::mt19937 random(20261214);
  for (const auto& variant : variants) {
    // Both the uninterrupted and the killed runs use the same arguments, with the journal named
    // after the output. The variant's options are appended last.
    const auto run = [&](const fs::path& out, const std::function<void(pid_t)>& meanwhile) {
      std::vector<std::string> args = {PARSER_CLI, "scrape", "--host", host, "--query", "кот", "--query", "кот",
                                       "--from", "1", "--to", "12", "--delay", "3", "--quiet", "--output",
                                       out.string(), "--journal", out.string() + ".journal"};
      args.insert(args.end(), variant.begin(), variant.end());
      return RunProgram(args, "", meanwhile);
    };
    const auto started = std::chrono::steady_clock::now();
    const Finished whole = run(dir / "whole.txt", {});
    const auto whole_time = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const std::string expected = ReadFile(dir / "whole.txt");
    ASSERT_FALSE(expected.empty());

    // Kill instants are drawn from a window measured on this machine, now:
    // a fifth of a whole run, so that three kills come before the end. Each
    // kill widens it, so a run that a busy machine slows still gets through.
    auto window = std::chrono::duration_cast<std::chrono::microseconds>(whole_time) / 5;
    int kills = 0;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 400) << "the run never finished";
      // Each kill instant is drawn uniformly from 0 to the window in microseconds. The max with 1
      // keeps the range valid if the window has shrunk to 0.
      const auto after = std::chrono::microseconds(
          std::uniform_int_distribution<long long>(0, std::max<long long>(window.count(), 1))(random));
      // RunProgram hands over the child's pid, and this callback sleeps for the drawn time and
      // then sends SIGKILL.
      const Finished r = run(dir / "killed.txt", [after](pid_t pid) {
        std::this_thread::sleep_for(after);
        ::kill(pid, SIGKILL);
      });
      // The run finished before three kills: the partial output and journal are deleted and
      // counting starts over with half the window.
      if (r.exit_code == 0 && kills < 3) {
        // The machine got faster than when it was measured: start afresh
        // with a narrower window.
        for (const char* name : {"killed.txt", "killed.txt.journal"}) fs::remove(dir / name);
        kills = 0;
        window /= 2;
        continue;
      }
      if (r.exit_code == 0) break;
      // A process killed by SIGKILL reports status 128 + 9 = 137; any other failure stops the
      // test.
      ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
      ++kills;
      // Each kill widens the window by a quarter, for example 400 ms, then 500 ms, then 625 ms.
      window = window * 5 / 4;
    }
    EXPECT_GE(kills, 3) << "too few kills to mean anything";
    // After the kills and resumes, the output must match the uninterrupted run byte for byte.
    EXPECT_EQ(ReadFile(dir / "killed.txt"), expected) << "after " << kills << " kills";
    for (const char* name : {"whole.txt", "whole.txt.journal", "killed.txt", "killed.txt.journal"}) fs::remove(dir / name);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cli_test
