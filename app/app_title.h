#pragma once
#include <QString>

namespace app {

// The application title from the program file's name: folder and everything
// from the first "." dropped, every character after the first lowered
// ("PARSER.EXE" -> "Parser"). It captions the program's message boxes.
QString ApplicationTitle(const QString& program_path);

}  // namespace app
