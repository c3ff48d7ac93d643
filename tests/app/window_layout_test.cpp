// The window as built: components, layout, tab order, title and the list's
// append rule.

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <string>
#include <utility>
#include <vector>

#include "app_title.h"
#include "notice_box.h"
#include "result_list.h"
#include "window_fixture.h"

namespace window_test {
namespace {

using WindowLayout = WindowTest;

struct Placement {
  const char* name;
  int left, top, width, height;
  const char* text;  // caption, or nullptr for boxes
};

// Designed position, size and caption of each widget, in pixels.
const Placement kPlacements[] = {
    {"Label1", 40, 16, 40, 13, "Запрос:"},   {"Label2", 40, 72, 7, 13, "С"},
    {"Label3", 96, 72, 14, 13, "По"},        {"Label4", 144, 96, 47, 13, "Страницу"},
    {"Label5", 48, 224, 51, 13, "Задержка"}, {"Label6", 88, 256, 14, 13, "мс"},
    {"Edit1", 40, 40, 233, 21, nullptr},     {"Button1", 40, 144, 129, 33, "Парсить"},
    {"Memo1", 352, 40, 721, 505, nullptr},   {"Edit2", 40, 96, 33, 21, nullptr},
    {"Edit3", 96, 96, 33, 21, nullptr},      {"Button2", 896, 560, 145, 33, "Сохранить"},
    {"Button3", 664, 560, 137, 33, "Очистить"}, {"Edit4", 48, 248, 33, 21, nullptr},
};

TEST_F(WindowLayout, ComponentsStandWhereDesignedAndStayOnResize) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Парсер url картинок с fotobank.example"));
  EXPECT_EQ(form->size(), QSize(1142, 656));
  // Shrinking the window below its designed 1142 by 656 must move and resize nothing.
  form->resize(700, 400);
  for (const Placement& p : kPlacements) {
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->pos(), QPoint(p.left, p.top)) << p.name;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // A label may grow when the designed font is missing.
      EXPECT_GE(label->width(), p.width) << p.name;
      EXPECT_EQ(label->text().toStdString(), p.text);
    } else {
      EXPECT_EQ(w->size(), QSize(p.width, p.height)) << p.name;
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(button->text().toStdString(), p.text);
    }
  }
  // Every input box starts empty.
  for (QLineEdit* box : {form->Edit1, form->Edit2, form->Edit3, form->Edit4}) {
    EXPECT_TRUE(box->text().isEmpty());
  }
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
  EXPECT_FALSE(form->Memo1->isReadOnly());
  EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(WindowLayout, TabVisitsBoxesAndButtonsInDesignedOrder) {
  form->activateWindow();
  form->Edit1->setFocus();
  std::vector<std::string> order;
  // Eight presses cover the eight tab stops; the focus after the last press wraps round to Edit1.
  for (int i = 0; i < 8; ++i) {
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Edit1", "Button1", "Memo1", "Edit2", "Edit3",
                                             "Button2", "Button3", "Edit4"}));
  EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
}

TEST_F(WindowLayout, TheSaveDialogIsSetUpForTextFiles) {
  EXPECT_EQ(form->SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(form->SaveDialog1->nameFilters(), QStringList{QStringLiteral("TXT файл (*.txt)")});
  EXPECT_EQ(form->SaveDialog1->defaultSuffix(), QStringLiteral("txt"));
  EXPECT_TRUE(form->SaveDialog1->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST_F(WindowLayout, BoxesHaveNoLengthLimit) {
  // 100000 characters, above QLineEdit's default maximum length of 32767, must all be kept.
  const QString long_text(100000, QLatin1Char('a'));
  form->Edit1->setText(long_text);
  EXPECT_EQ(form->Edit1->text().size(), long_text.size());
}

TEST(ApplicationTitle, FollowsTheProgramFileName) {
  // The title is the file name up to its first dot, with the first letter's case kept and the rest
  // lowered. For example, "PARSER.EXE" gives "Parser", "pARSER" gives "parser", "my.tool.exe"
  // gives "my", and ".hidden" gives an empty title.
  const std::pair<const char*, const char*> rows[] = {
      {"PARSER.EXE", "Parser"},     {"/usr/local/bin/parser", "parser"},
      {"./build/Parser.v2.bin", "Parser"}, {"pARSER", "parser"},
      {"my.tool.exe", "my"},        {"/opt/ПАРСЕР", "Парсер"},
      {".hidden", ""},              {"", ""},
  };
  for (const auto& [path, title] : rows) {
    EXPECT_EQ(app::ApplicationTitle(QString::fromUtf8(path)).toStdString(), title) << path;
  }
}

// The append rule against what the user left in the list.
TEST_F(WindowLayout, AppendingFollowsTheLineBreakAtTheEndOfTheList) {
  // Each row gives what the user typed (a newline is pressed as Return), the line appended, and
  // the list bytes after. An empty list, or one ending in a break, gets the line plus CR LF;
  // "mine" with no break gets CR LF before the line and none after. A CR, LF or CR LF inside the
  // line becomes CR LF, and bytes outside ASCII come back as given.
  const struct {
    const char* typed;
    const char* line;
    const char* list;
  } rows[] = {
      {"", "http://a", "http://a\r\n"},
      {"mine\n", "http://a", "mine\r\nhttp://a\r\n"},
      {"mine", "http://a", "mine\r\nhttp://a"},
      {"x\n\n", "http://a", "x\r\n\r\nhttp://a\r\n"},
      {"", "http://a\rb\nc\r\nd", "http://a\r\nb\r\nc\r\nd\r\n"},
      {"", "http://\xA0\x98\xFF", "http://\xA0\x98\xFF\r\n"},
  };
  for (const auto& row : rows) {
    // Each row starts from an empty list that has the focus, so the typed keys go into it.
    form->Memo1->clear();
    form->Memo1->setFocus();
    for (const char* c = row.typed; *c; ++c) {
      if (*c == '\n') {
        QTest::keyClick(form->Memo1, Qt::Key_Return);
      } else {
        QTest::keyClick(form->Memo1, *c);
      }
    }
    app::AppendResultLine(*form->Memo1, row.line);
    EXPECT_EQ(ListBytes(), row.list) << row.typed;
    EXPECT_TRUE(form->Memo1->textCursor().atEnd());
  }
}

TEST_F(WindowLayout, AppendingMovesTheCaretToTheEndAndTheListFollowsIt) {
  // 200 lines make the list taller than its view, so the scroll bar has room to move.
  for (int i = 0; i < 200; ++i) app::AppendResultLine(*form->Memo1, "http://127.0.0.1:8080/pics/1/img1.png");
  // Lets the view follow the caret before the bar is read.
  QCoreApplication::processEvents();
  QScrollBar* bar = form->Memo1->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // A caret or a selection the user left elsewhere gives way to the caret at the end.
  QTextCursor caret = form->Memo1->textCursor();
  // Selects characters 3 to 10 and scrolls to the top, away from the end.
  caret.setPosition(3);
  caret.setPosition(10, QTextCursor::KeepAnchor);
  form->Memo1->setTextCursor(caret);
  bar->setValue(0);
  app::AppendResultLine(*form->Memo1, "http://b");
  EXPECT_TRUE(form->Memo1->textCursor().atEnd());
  EXPECT_FALSE(form->Memo1->textCursor().hasSelection());
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(NoticeBox, EnterAndEscapeBothCloseIt) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    app::NoticeBox box(QStringLiteral("Parser"), QStringLiteral("Парсинг окончен"));
    // Fires inside exec's loop and presses the key on the open box; each key gets a fresh box.
    QTimer::singleShot(0, &box, [&box, key] { QTest::keyClick(&box, key); });
    box.exec();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Parser"));
    EXPECT_FALSE(box.isSizeGripEnabled());
  }
}

}  // namespace
}  // namespace window_test
