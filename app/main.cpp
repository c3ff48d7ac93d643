// parser: the window program.

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "command_line.h"
#include "form1.h"
#include "program_start.h"
#include "scrape/run/parse_run.h"

int main(int argc, char** argv) {
  // Read first, so that --help and refused arguments need no display.
  const app::CommandLine line = app::TakeCommandLine(argc, argv);
  if (line.action == app::CommandLine::Action::Help) {
    std::fputs(app::HelpText().c_str(), stdout);
    return 0;
  }
  if (line.action == app::CommandLine::Action::Refuse) return app::RefuseCommandLine(line.problem);

  QApplication application(argc, argv);
  // Whatever Qt has not taken as its own option is unknown.
  if (argc > 1) return app::RefuseCommandLine("unknown argument '" + std::string(argv[1]) + "'");
  const scrape::RunSettings run = app::RunSettingsOf(line);
  int status = 0;
  {
    const std::unique_ptr<app::TForm1> form = app::CreateMainWindow(application, argv[0], run);
    form->show();
    status = application.exec();
  }
  scrape::ReleaseRunState();
  return status;
}
