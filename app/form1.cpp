#include "form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <climits>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "error_report.h"
#include "list_commands.h"
#include "notice_box.h"
#include "result_list.h"
#include "scrape/constants.h"
#include "scrape/errors.h"
#include "text_edge.h"

namespace app {

// The run's view of the window.
class TForm1::RunWindowAdapter final : public scrape::RunWindow {
public:
  explicit RunWindowAdapter(TForm1& form) : form_(form) {}

  std::string ReadBox(scrape::Box box) override {
    switch (box) {
      case scrape::Box::Query: return ToCp1251(form_.Edit1->text());
      case scrape::Box::FirstPage: return ToCp1251(form_.Edit2->text());
      case scrape::Box::LastPage: return ToCp1251(form_.Edit3->text());
      case scrape::Box::Delay: return ToCp1251(form_.Edit4->text());
    }
    return {};
  }
  void AppendLine(std::string_view line) override { AppendResultLine(*form_.Memo1, line); }
  void ProcessMessages() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
  void ShowNotice(const std::string& text) override { form_.ShowNotice(text); }

private:
  TForm1& form_;
};

namespace {

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  int width, int height) {
  auto* label = Place(new QLabel(text, parent), name, left, top, width, height);
  // Labels are sized for the designed font; a fallback font may need more room.
  label->setMinimumWidth(width);
  label->adjustSize();
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* edit = Place(new QLineEdit(parent), name, left, top, width, height);
  edit->setMaxLength(INT_MAX);  // no length limit of the program's own
  return edit;
}

}  // namespace

QFileDialog& TSaveDialog::Dialog() {
  if (dialog_ == nullptr) {
    dialog_ = new QFileDialog(&owner_);
    dialog_->setObjectName(QStringLiteral("SaveDialog1"));
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setNameFilter(QStringLiteral("TXT файл (*.txt)"));
    dialog_->setDefaultSuffix(QStringLiteral("txt"));
    dialog_->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog_->setOption(QFileDialog::DontUseNativeDialog, true);
  }
  return *dialog_;
}

TForm1::TForm1(const QString& title, scrape::RunSettings run, QWidget* parent)
    : QWidget(parent), title_(title), run_settings_(std::move(run)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Парсер url картинок с ") + QString::fromUtf8(scrape::kSiteName));
  // The designed face, then the system's own: naming the fallback spares
  // the font system a search for a substitute at start.
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("MS Sans Serif"), font.family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  move(262, 255);
  resize(1142, 656);

  Edit1 = MakeEdit(this, "Edit1", 40, 40, 233, 21);
  Button1 = Place(new QPushButton(QStringLiteral("Парсить"), this), "Button1", 40, 144, 129, 33);
  Memo1 = Place(new QPlainTextEdit(this), "Memo1", 352, 40, 721, 505);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setTabChangesFocus(true);
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Запрос:"), 40, 16, 40, 13);
  Edit2 = MakeEdit(this, "Edit2", 40, 96, 33, 21);
  Edit3 = MakeEdit(this, "Edit3", 96, 96, 33, 21);
  Label2 = MakeLabel(this, "Label2", QStringLiteral("С"), 40, 72, 7, 13);
  Label3 = MakeLabel(this, "Label3", QStringLiteral("По"), 96, 72, 14, 13);
  Label4 = MakeLabel(this, "Label4", QStringLiteral("Страницу"), 144, 96, 47, 13);

  Button2 = Place(new QPushButton(QStringLiteral("Сохранить"), this), "Button2", 896, 560, 145, 33);
  Button3 = Place(new QPushButton(QStringLiteral("Очистить"), this), "Button3", 664, 560, 137, 33);
  Edit4 = MakeEdit(this, "Edit4", 48, 248, 33, 21);
  Label5 = MakeLabel(this, "Label5", QStringLiteral("Задержка"), 48, 224, 51, 13);
  Label6 = MakeLabel(this, "Label6", QStringLiteral("мс"), 88, 256, 14, 13);

  setTabOrder(Edit1, Button1);
  setTabOrder(Button1, Memo1);
  setTabOrder(Memo1, Edit2);
  setTabOrder(Edit2, Edit3);
  setTabOrder(Edit3, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, Edit4);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
}

TForm1::~TForm1() = default;

template <typename Command>
void TForm1::RunCommand(Command&& command) {
  try {
    command();
  } catch (const scrape::Exception& e) {
    ShowErrorReport(this, title_, e.Message());
  } catch (const std::bad_alloc&) {
    ShowErrorReport(this, title_, "Out of memory");
  } catch (const std::exception& e) {
    ShowErrorReport(this, title_, e.what());
  }
}

void TForm1::Button1Click() {
  ++runs_active_;
  RunCommand([this] {
    RunWindowAdapter window(*this);
    scrape::ParseRun(window, run_settings_);
  });
  --runs_active_;
  // A close asked for during the run takes effect once the run has returned.
  if (runs_active_ == 0 && quit_requested_) close();
}

void TForm1::Button2Click() {
  RunCommand([this] { SaveResultList(*this->Memo1, *SaveDialog1, last_saved_path_); });
}

void TForm1::Button3Click() {
  RunCommand([this] { ClearResultList(*Memo1); });
}

void TForm1::ShowNotice(const std::string& text) {
  // After a close request the notice closes by itself at once.
  if (quit_requested_) return;
  NoticeBox::Show(title_, FromCp1251(text), this);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (runs_active_ > 0) {
    // The run goes on through its remaining pages with the window shown.
    quit_requested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

}  // namespace app
