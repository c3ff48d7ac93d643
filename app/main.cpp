// parser: the window program.

#include <QApplication>

#include "form1.h"
#include "program_start.h"
#include "scrape/parse_run.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  int status = 0;
  {
    const std::unique_ptr<app::TForm1> form = app::CreateMainWindow(application, argv[0]);
    form->show();
    status = application.exec();
  }
  scrape::ReleaseRunState();
  return status;
}
