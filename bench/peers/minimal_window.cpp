// minimal-window: the least a Qt Widgets program does to show a window, one
// empty QWidget, quitting after its first paint as parser-start does.

#include <QApplication>
#include <QWidget>

#include "quit_when_shown.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  new bench::QuitWhenShown(window);
  window.show();
  return application.exec();
}
