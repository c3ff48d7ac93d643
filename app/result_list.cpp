#include "result_list.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "text_edge.h"

namespace app {
namespace {

// The document keeps lines as blocks; "\n" given to insertText starts one.
QString WithBlockBreaks(std::string_view line) {
  QString text = FromCp1251(line);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

// The list is scrolled to the caret once the event loop runs, once for all
// the lines appended before: it is only drawn there, and scrolling after
// every line moved the whole view's pixels each time, three quarters of the
// cost of an append.
void ScrollToCaretLater(QPlainTextEdit& memo) {
  static const QString kName = QStringLiteral("ScrollToCaret");
  auto* timer = memo.findChild<QTimer*>(kName, Qt::FindDirectChildrenOnly);
  if (timer == nullptr) {
    timer = new QTimer(&memo);
    timer->setObjectName(kName);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, &memo, &QPlainTextEdit::ensureCursorVisible);
  }
  if (!timer->isActive()) timer->start();
}

}  // namespace

void AppendResultLine(QPlainTextEdit& memo, std::string_view line) {
  QTextDocument* doc = memo.document();
  // An empty last block means the text is empty or ends in a line break.
  const bool at_line_start = doc->lastBlock().length() <= 1;
  const QString text = WithBlockBreaks(line);
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(at_line_start ? text + QLatin1Char('\n') : QLatin1Char('\n') + text);
  // A caret at the end moves along with text inserted there; only a caret
  // elsewhere or a selection has to be set.
  const QTextCursor caret = memo.textCursor();
  if (caret.hasSelection() || caret.position() != cursor.position()) memo.setTextCursor(cursor);
  ScrollToCaretLater(memo);
}

std::string ResultListBytes(const QPlainTextEdit& memo) {
  // Raw text keeps no-break spaces; toPlainText() would turn them into spaces.
  QString raw = memo.document()->toRawText();
  raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  raw.replace(QChar::LineSeparator, QLatin1Char('\n'));
  const std::string lf_text = ToCp1251(raw);
  std::string bytes;
  bytes.reserve(lf_text.size() + lf_text.size() / 16);
  for (const char c : lf_text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace app
