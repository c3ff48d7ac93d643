#pragma once
#include <memory>

#include "scrape/run/parse_run.h"

class QApplication;

namespace app {

class TForm1;

// Sets the application icon and makes the main window, titled from the
// program file's name, fetching pages as `run` says; the caller shows it and
// runs the message loop.
std::unique_ptr<TForm1> CreateMainWindow(QApplication& application, const char* program_path,
                                         const scrape::RunSettings& run = {});

}  // namespace app
