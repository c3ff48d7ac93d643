// "Сохранить" and "Очистить" on the real window and its save dialog.

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scrape/io/list_file.h"
#include "window_fixture.h"

namespace window_test {
namespace {

std::string FileBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ListCommands : public WindowTest {
protected:
  // The save dialog answers with `name` typed into its file name box,
  // confirmed with Enter, or cancelled with its Cancel button.
  void SaveAs(const QString& name, bool cancel = false) {
    modals.on_save_dialog = [this, name, cancel](QFileDialog& dialog) {
      offered.push_back(dialog.selectedFiles().value(0));
      auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(box, nullptr);
      box->setText(name);
      if (cancel) {
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        Click(buttons->button(QDialogButtonBox::Cancel));
      } else {
        QTest::keyClick(box, Qt::Key_Return);
      }
    };
    Click(form->Button2);
  }
  void FillByRun(const std::string& page) {
    form->Edit2->setText("1");
    form->Edit3->setText("1");
    form->Edit4->setText("0");
    server.Respond(Ok(page));
    Click(form->Button1);
    modals.shown.clear();
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> texts;
    for (const Shown& s : modals.shown) {
      if (s.kind == "ErrorReport") texts.push_back(s.text);
    }
    return texts;
  }

  QTemporaryDir dir;
  QStringList offered;
};

TEST_F(ListCommands, SavesTheRunsLinesAsExactBytes) {
  // Every byte from 0x01 to 0xFF but the line breaks, and a value with
  // CR, LF and CR LF inside.
  std::string all;
  for (int b = 1; b < 256; ++b) {
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  }
  FillByRun("query=&l=" + all + "&p=\">" + "query=&l=a\rb\nc\r\nd&p=\">");
  SaveAs(dir.filePath("links.txt"));
  EXPECT_EQ(FileBytes(dir.filePath("links.txt")), "http://" + all + "\r\nhttp://a\r\nb\r\nc\r\nd\r\n");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ListCommands, EmptyListMakesAnEmptyFileAndTheSuffixIsAdded) {
  SaveAs(dir.filePath("empty"));
  QFileInfo saved(dir.filePath("empty.txt"));
  ASSERT_TRUE(saved.exists());
  EXPECT_EQ(saved.size(), 0);
}

TEST_F(ListCommands, CancelWritesNothing) {
  form->Memo1->setPlainText("keep");
  Click(form->Button2);  // no handler: the dialog is cancelled
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_EQ(modals.shown[0].kind, "SaveDialog1");
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_EQ(ListBytes(), "keep");
}

TEST_F(ListCommands, OverwritesWithoutAQuestionAndOffersTheLastPath) {
  const QString path = dir.filePath("list.txt");
  std::ofstream(path.toStdString()) << "an older and longer content";
  form->Memo1->setPlainText("first");
  SaveAs(path);
  form->Memo1->setPlainText("second");
  SaveAs(path);
  EXPECT_EQ(FileBytes(path), "second");
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_TRUE(offered[0].isEmpty() || QFileInfo(offered[0]).isDir());
  EXPECT_EQ(offered[1], path);
  // Only dialogs were shown: no question before replacing.
  for (const Shown& s : modals.shown) EXPECT_EQ(s.kind, "SaveDialog1");
}

TEST_F(ListCommands, ACancelledSaveLeavesTheOfferedPathWhateverWasTyped) {
  const QString path = dir.filePath("list.txt");
  form->Memo1->setPlainText("first");
  SaveAs(path);
  SaveAs(dir.filePath("typed.txt"), /*cancel=*/true);
  SaveAs(path);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[1], path);
  EXPECT_EQ(offered[2], path);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("typed.txt")));
}

TEST_F(ListCommands, FailuresAreReportedAndTheListStays) {
  form->Memo1->setPlainText("kept");
  const QString missing = dir.filePath("no/such/folder/list.txt");
  SaveAs(missing);
  // A file on a full disk: the name keeps its ".txt" and leads to /dev/full.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath("full.txt")));
  SaveAs(dir.filePath("full.txt"));
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Cannot create file \"" + missing.toStdString() +
                              "\". No such file or directory.",
                          "Stream write error."}));
  EXPECT_EQ(ListBytes(), "kept");
}

TEST_F(ListCommands, AReadOnlyFolderIsReportedWithTheSystemText) {
  const QString folder = dir.filePath("locked");
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0);
  // Root passes permission checks; test as an ordinary user's file access.
  const uid_t saved = static_cast<uid_t>(::setfsuid(65534));
  SaveAs(folder + "/list.txt");
  ::setfsuid(saved);
  EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot create file \"" + folder.toStdString() +
                                               "/list.txt\". Permission denied."});
}

TEST_F(ListCommands, AFileLockedByAnotherWriterIsNotEmptied) {
  const QString path = dir.filePath("busy.txt");
  scrape::ListFile other(path.toStdString(), path.toStdString());
  other.Write("theirs");
  form->Memo1->setPlainText("mine");
  SaveAs(path);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Cannot create file \"" + path.toStdString() +
                             "\". Resource temporarily unavailable.");
  // The refused open must not have emptied it either.
  EXPECT_EQ(FileBytes(path), "theirs");
}

TEST_F(ListCommands, ClearEmptiesTheListAtOnce) {
  form->Memo1->setPlainText("a\nb");
  Click(form->Button3);
  EXPECT_EQ(ListBytes(), "");
  EXPECT_TRUE(modals.shown.empty());
}

TEST_F(ListCommands, SaveBetweenPagesWritesTheListOfThatMoment) {
  form->Edit2->setText("1");
  form->Edit3->setText("2");
  form->Edit4->setText("0");
  server.Respond(Ok(ResultPage({"one"})));
  server.Respond(Ok(ResultPage({"two"})));
  const QString path = dir.filePath("mid.txt");
  BetweenPages([this, path] { SaveAs(path); });
  Click(form->Button1);
  EXPECT_EQ(FileBytes(path), "http://one\r\n");
  EXPECT_EQ(ListBytes(), "http://one\r\nhttp://two\r\n");
}

}  // namespace
}  // namespace window_test
