#pragma once
#include <memory>

class QApplication;

namespace app {

class TForm1;

// Sets the application icon and makes the main window, titled from the
// program file's name; the caller shows it and runs the message loop.
std::unique_ptr<TForm1> CreateMainWindow(QApplication& application, const char* program_path);

}  // namespace app
