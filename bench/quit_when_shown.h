#pragma once
// Ends a start-up benchmark program once its window has been drawn for the
// first time: the event loop quits right after the window's first paint.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace bench {

class QuitWhenShown : public QObject {
public:
  explicit QuitWhenShown(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      // Queued, so that the paint finishes and reaches the screen first.
      QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    }
    return false;
  }
};

}  // namespace bench
