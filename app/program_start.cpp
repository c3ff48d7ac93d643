#include "program_start.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmap>

#include "app_title.h"
#include "form1.h"
#include "parser_icon.xpm"

namespace app {

std::unique_ptr<TForm1> CreateMainWindow(QApplication& application, const char* program_path,
                                         const scrape::RunSettings& run) {
  application.setWindowIcon(QIcon(QPixmap(parser_icon)));
  // Lets Wayland compositors and docks match the window to its desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral(PARSER_APP_ID));
  return std::make_unique<TForm1>(ApplicationTitle(QFile::decodeName(program_path)), run);
}

}  // namespace app
