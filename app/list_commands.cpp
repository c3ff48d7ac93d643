#include "list_commands.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <string>

#include "result_list.h"
#include "scrape/io/list_file.h"
#include "text_edge.h"

namespace app {

void SaveResultList(const QPlainTextEdit& memo, QFileDialog& dialog, QString& last_path) {
  dialog.selectFile(last_path);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
  WriteResultList(memo, path);
  last_path = path;
}

void WriteResultList(const QPlainTextEdit& memo, const QString& path) {
  const std::string bytes = ResultListBytes(memo);
  scrape::ListFile file(QFile::encodeName(path).toStdString(), ToCp1251(path));
  file.Write(bytes);
  file.Close();
}

void ClearResultList(QPlainTextEdit& memo) { memo.clear(); }

}  // namespace app
