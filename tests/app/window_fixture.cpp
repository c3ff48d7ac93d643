/*
 * Builds a real form whose fetches go to a loopback server through a dialer on that server's port,
 * and answers every modal box the form opens from a timer, so a click that starts a run can come
 * back to the test. The answerer polls every 5 ms for the active modal widget, records its object
 * name, title and text, then presses Enter, cancels it, or hands a file dialog to the test's
 * handler. Helpers type text as key events, click, schedule actions between pages, build HTTP
 * replies, and read back the list bytes and the request targets.
 */
#include "window_fixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <cstddef>
#include <utility>

#include "result_list.h"

namespace window_test {

ModalAnswerer::ModalAnswerer() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(5);
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  // answered_ keeps a modal that is still open from being recorded again on later ticks.
  if (!modal || modal == answered_) return;
  answered_ = modal;
  // The same dialog object may be shown again later (the save dialog).
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    // Cleared on finished, so a dialog object that is reused is answered again the next time it
    // opens.
    QObject::connect(dialog, &QDialog::finished, &timer_, [this] { answered_ = nullptr; },
                     Qt::SingleShotConnection);
  }
  Shown s{modal->objectName().toStdString(), modal->windowTitle().toStdString(), {}};
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    s.text = box->text().toStdString();
    shown.push_back(s);
    QTest::keyClick(box, Qt::Key_Return);
  } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    shown.push_back(s);
    if (on_save_dialog) {
      on_save_dialog(*dialog);
    } else {
      dialog->reject();
    }
  } else {
    // Any other modal takes its text from its first label.
    if (auto* label = modal->findChild<QLabel*>()) s.text = label->text().toStdString();
    shown.push_back(s);
    QTest::keyClick(modal, Qt::Key_Return);
  }
}

std::string ResultPage(const std::vector<std::string>& values) {
  // Besides the picture links, each page carries a link to page 2; each value becomes the l=
  // parameter of its own link.
  std::string html = "<html><body><a href=\"/search/?query=q&p=2\">2</a>\n";
  for (const std::string& v : values) html += "<a href=\"/view/?query=q&l=" + v + "&p=1\"><img></a>\n";
  return html + "</body></html>\n";
}

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

WindowTest::WindowTest() : dialer(server.Port()) {
  scrape::RunSettings run;
  run.dialer = &dialer;
  form = std::make_unique<app::TForm1>(QStringLiteral("Parser"), run);
  form->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void WindowTest::Type(QLineEdit* box, const QString& text) {
  box->clear();
  box->setFocus();
  // Key events carrying each character, as a keyboard layout would send them.
  for (const QChar ch : text) {
    // Key_unknown with the character as the event's text lets the box insert any character,
    // including ones that no key code names.
    QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

void WindowTest::Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

void WindowTest::BetweenPages(std::function<void()> action) {
  // A zero-delay timer with the form as its context runs at the next pump of the event loop.
  QTimer::singleShot(0, form.get(), std::move(action));
}

std::string WindowTest::ListBytes() const { return app::ResultListBytes(*form->Memo1); }

std::vector<std::string> WindowTest::RequestTargets() const {
  std::vector<std::string> targets;
  for (const std::string& head : server.Requests()) {
    // The target lies between the first and second spaces: "GET /search/?query=cat&p=1 HTTP/1.1"
    // gives "/search/?query=cat&p=1".
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    targets.push_back(head.substr(sp1 + 1, sp2 - sp1 - 1));
  }
  return targets;
}

}  // namespace window_test
