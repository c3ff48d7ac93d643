// parser: the window program.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>

#include "app_title.h"
#include "form1.h"
#include "parser_icon.xpm"
#include "scrape/parse_run.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(QPixmap(parser_icon)));
  const QString title = app::ApplicationTitle(QFile::decodeName(argv[0]));
  int status = 0;
  {
    app::TForm1 form(title);
    form.show();
    status = application.exec();
  }
  scrape::ReleaseRunState();
  return status;
}
