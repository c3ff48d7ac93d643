// parser-start: the start of `parser`, as app/main.cpp does it, up to the
// window's first paint; then it quits. The product itself has no hook for
// this, so this twin of its main() is what the start figure times.

#include <QApplication>

#include "form1.h"
#include "program_start.h"
#include "quit_when_shown.h"
#include "scrape/run/parse_run.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  int status = 0;
  {
    const std::unique_ptr<app::TForm1> form = app::CreateMainWindow(application, argv[0]);
    new bench::QuitWhenShown(*form);
    form->show();
    status = application.exec();
  }
  scrape::ReleaseRunState();
  return status;
}
