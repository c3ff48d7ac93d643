#pragma once
// A real TForm1 on the offscreen platform, fetching from a scripted loopback
// server, with every modal box it opens recorded and answered.

#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form1.h"
#include "support/loopback_server.h"

class QFileDialog;

namespace window_test {

// One modal box as it was shown.
struct Shown {
  std::string kind;  // "ErrorReport", "NoticeBox" or "SaveDialog1"
  std::string title;
  std::string text;  // UTF-8
};

// Answers every modal box that opens: message boxes with Enter, the save
// dialog with the test's handler (cancel when none is set).
class ModalAnswerer {
public:
  ModalAnswerer();
  ~ModalAnswerer();

  std::vector<Shown> shown;
  std::function<void(QFileDialog&)> on_save_dialog;

private:
  void Poll();
  QTimer timer_;
  QPointer<QWidget> answered_;
};

// A result page holding one picture link per value.
std::string ResultPage(const std::vector<std::string>& values);
// "HTTP/1.1 200 OK" with a Content-Length and `body`.
std::string Ok(const std::string& body);

class WindowTest : public ::testing::Test {
protected:
  WindowTest();

  // Sets a box's text as typed.
  void Type(QLineEdit* box, const QString& text);
  void Click(QWidget* button);
  // Runs `action` at the message pump after the next page (and, chained, at
  // later pumps).
  void BetweenPages(std::function<void()> action);
  // The list's text as the save command writes it (CR LF breaks).
  std::string ListBytes() const;
  std::vector<std::string> RequestTargets() const;

  testing_support::LoopbackServer server;
  testing_support::LoopbackDialer dialer;
  ModalAnswerer modals;
  std::unique_ptr<app::TForm1> form;
};

}  // namespace window_test
