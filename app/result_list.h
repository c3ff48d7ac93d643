#pragma once
// The result list (Memo1) as the run and the list commands see it.

#include <string>
#include <string_view>

class QPlainTextEdit;

namespace app {

// Adds a result line at the very end: line + break when the list is empty
// or ends in a line break, otherwise break + line. CR, LF and CR LF inside
// the line each become one line break. The caret moves to the end. The cost
// does not depend on the length of the list.
void AppendResultLine(QPlainTextEdit& memo, std::string_view line);

// The list's whole text as Windows-1251 bytes with CR LF line breaks.
std::string ResultListBytes(const QPlainTextEdit& memo);

}  // namespace app
