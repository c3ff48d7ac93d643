#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace app {

// The end notice: modal, fixed size, no icon, the text unchanged and wrapped
// at half the screen width, one "OK" button answering Enter and Escape,
// centred on the screen.
class NoticeBox : public QDialog {
  Q_OBJECT
public:
  NoticeBox(const QString& title, const QString& text, QWidget* parent = nullptr);

  static void Show(const QString& title, const QString& text, QWidget* parent);

protected:
  void showEvent(QShowEvent* event) override;

private:
  QLabel* text_;
  QPushButton* ok_;
};

}  // namespace app
