#include "notice_box.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace app {

NoticeBox::NoticeBox(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), text_(new QLabel(text, this)), ok_(new QPushButton(QStringLiteral("OK"), this)) {
  setObjectName(QStringLiteral("NoticeBox"));
  setWindowTitle(title);
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen) text_->setMaximumWidth(screen->geometry().width() / 2);

  // Enter reaches the default button; Escape rejects the dialog: both close it.
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void NoticeBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (const QScreen* s = screen()) {
    const QRect area = s->geometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  ok_->setFocus();
}

void NoticeBox::Show(const QString& title, const QString& text, QWidget* parent) {
  NoticeBox box(title, text, parent);
  box.exec();
}

}  // namespace app
