#pragma once
#include <QString>

class QFileDialog;
class QPlainTextEdit;

namespace app {

// Shows the save dialog offering `last_path`; on confirmation writes the
// list's whole text in one write and remembers the path. Cancel writes
// nothing. Raises EFCreateError or EWriteError; the list is left as it was.
void SaveResultList(const QPlainTextEdit& memo, QFileDialog& dialog, QString& last_path);

// Writes the list to `path` (the full path of the file).
void WriteResultList(const QPlainTextEdit& memo, const QString& path);

// Empties the list at once, without asking.
void ClearResultList(QPlainTextEdit& memo);

}  // namespace app
