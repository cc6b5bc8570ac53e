// The controls on Qt: each control's widget, its geometry, visibility, font, colours and focus.
#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <algorithm>

#include "platform/vcl/Controls.h"
#include "platform/vcl/qt/Convert.h"

namespace vcl {

void TControl::DestroyWidget() {
  // At the end of the program the toolkit may already be gone; its windows go with the process then.
  if (widget_ && QCoreApplication::instance()) delete widget_;
  widget_ = nullptr;
}

void TControl::SetPlainWidget() {
  SetWidget(new QWidget);
}

void TControl::ApplyEnabled() {
  if (widget_) widget_->setEnabled(enabled_);
}

void TControl::ApplyFocusPolicy() {
  if (widget_) widget_->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
}

void TControl::ApplyParent() {
  if (!widget_) return;
  widget_->setParent(parent_ ? parent_->Widget() : nullptr);
  ApplyBounds();
  if (parent_) widget_->setVisible(visible_);
}

void TControl::ApplyBounds() {
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::VisibleChanged() {
  if (widget_ && parent_) widget_->setVisible(visible_);
}

void TControl::SetWidget(QWidget *widget) {
  widget_ = widget;
  widget_->setAttribute(Qt::WA_DeleteOnClose, false);
  widget_->setEnabled(enabled_);
  if (AcceptsTabStop()) {
    widget_->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
  } else {
    widget_->setFocusPolicy(Qt::NoFocus);
  }
  ApplyBounds();
  ApplyFont();
  ApplyColor();
}

void TControl::ApplyFont() {
  if (!widget_ || !QCoreApplication::instance()) return;
  widget_->setFont(qt::ToQFont(*Font));
  QPalette pal = widget_->palette();
  const QColor text = qt::ToQColor(Font->Color);
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::ButtonText, text);
  widget_->setPalette(pal);
}

void TControl::ApplyColor() {
  if (!widget_ || !QCoreApplication::instance()) return;
  if (parentColor_) {
    widget_->setAutoFillBackground(false);
    return;
  }
  QPalette pal = widget_->palette();
  pal.setColor(QPalette::Window, qt::ToQColor(color_));
  widget_->setPalette(pal);
  widget_->setAutoFillBackground(true);
}

void TControl::Repaint() {
  if (widget_) widget_->repaint();
}

void TControl::BringToFront() {
  if (widget_) widget_->raise();
}

void TWinControl::SetFocus() {
  if (Widget()) Widget()->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const {
  return Widget() && Widget()->hasFocus();
}

void TWinControl::CollectTabChain(std::vector<QWidget *> &chain) const {
  // Every windowed control has its place in its parent's order, also one that takes no tab stop itself
  // (a group box): what it holds comes at its place.
  std::vector<TWinControl *> ordered;
  for (TControl *c : controls_) {
    if (auto *w = dynamic_cast<TWinControl *>(c)) ordered.push_back(w);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TWinControl *a, const TWinControl *b) { return a->tabOrder_ < b->tabOrder_; });
  for (TWinControl *w : ordered) {
    if (w->Widget() && w->tabStop_ && w->AcceptsTabStop()) chain.push_back(w->Widget());
    w->CollectTabChain(chain);
  }
}

void TWinControl::UpdateTabOrder() {
  std::vector<QWidget *> chain;
  CollectTabChain(chain);
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace vcl
