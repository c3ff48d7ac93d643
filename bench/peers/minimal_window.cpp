// minimal-window [WIDTH HEIGHT]: the least a Qt Widgets program does to show
// a window, one empty QWidget (of Qt's default size unless given), quitting
// after its first paint as parser-start does.

#include <QApplication>
#include <QWidget>
#include <cstdlib>

#include "quit_when_shown.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  if (argc == 3) window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
  new bench::QuitWhenShown(window);
  window.show();
  return application.exec();
}
