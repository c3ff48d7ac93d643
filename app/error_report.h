#pragma once
#include <QString>
#include <string>

class QWidget;

namespace app {

// The error report: a modal critical box captioned with the application
// title, showing the message with the report's full-stop rule applied.
void ShowErrorReport(QWidget* parent, const QString& title, const std::string& message);

}  // namespace app
