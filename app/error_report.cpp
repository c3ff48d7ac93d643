#include "error_report.h"

#include <QMessageBox>

#include "scrape/errors.h"
#include "text_edge.h"

namespace app {

void ShowErrorReport(QWidget* parent, const QString& title, const std::string& message) {
  QMessageBox box(QMessageBox::Critical, title, FromCp1251(scrape::ReportText(message)),
                  QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("ErrorReport"));
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

}  // namespace app
