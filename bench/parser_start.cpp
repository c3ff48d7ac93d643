// parser-start: the start of `parser`, as app/main.cpp does it, up to the
// window's first paint; then it quits. The product itself has no hook for
// this, so this twin of its main() is what the start figure times.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>

#include "app_title.h"
#include "form1.h"
#include "parser_icon.xpm"
#include "quit_when_shown.h"
#include "scrape/parse_run.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(QPixmap(parser_icon)));
  const QString title = app::ApplicationTitle(QFile::decodeName(argv[0]));
  int status = 0;
  {
    app::TForm1 form(title);
    new bench::QuitWhenShown(form);
    form.show();
    status = application.exec();
  }
  scrape::ReleaseRunState();
  return status;
}
