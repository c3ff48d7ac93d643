#pragma once
// The main window and its three commands.

#include <QString>
#include <QWidget>
#include <string>

#include "scrape/run/parse_run.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace app {

// The designed settings of the window's HTTP client component. It is never
// used for a request: each page gets a fresh client.
struct TIdHTTP {
  QString request_content_type = QStringLiteral("text/html");
  QString request_accept = QStringLiteral("text/html, */*");
  QString request_user_agent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
  bool allow_cookies = true;
  int read_timeout = 0;
};

// The save dialog, made when first used: Qt's file dialog builds its whole
// view as it is made, a third of the window's start-up.
class TSaveDialog {
public:
  explicit TSaveDialog(QWidget& owner) : owner_(owner) {}
  QFileDialog* operator->() { return &Dialog(); }
  QFileDialog& operator*() { return Dialog(); }

private:
  QFileDialog& Dialog();
  QWidget& owner_;
  QFileDialog* dialog_ = nullptr;
};

class TForm1 : public QWidget {
  Q_OBJECT
public:
  // `title` captions the message boxes; `run` says where pages are fetched.
  explicit TForm1(const QString& title, scrape::RunSettings run = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  QLineEdit* Edit1;
  QPushButton* Button1;
  QPlainTextEdit* Memo1;
  QLabel* Label1;
  TIdHTTP IdHTTP1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  TSaveDialog SaveDialog1{*this};
  QPushButton* Button2;
  QPushButton* Button3;
  QLineEdit* Edit4;
  QLabel* Label5;
  QLabel* Label6;

public slots:
  void Button1Click();
  void Button2Click();
  void Button3Click();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  class RunWindowAdapter;
  // Runs one command; an error that escapes it goes to the error report.
  template <typename Command>
  void RunCommand(Command&& command);
  void ShowNotice(const std::string& text);

  QString title_;
  scrape::RunSettings run_settings_;
  int runs_active_ = 0;
  bool quit_requested_ = false;
  QString last_saved_path_;
};

}  // namespace app
