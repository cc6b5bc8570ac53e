// The standard controls on Qt: their widgets and what the widgets report back.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <climits>

#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/qt/Convert.h"
#include "platform/vcl/qt/LogView.h"
#include "platform/vcl/qt/MemoStrings.h"

namespace vcl {

using qt::FromQString;
using qt::ToQString;

namespace {

void SetBaseColor(QWidget *w, TColor color) {
  if (!w || !QCoreApplication::instance()) return;
  QPalette pal = w->palette();
  pal.setColor(QPalette::Base, qt::ToQColor(color));
  w->setPalette(pal);
}

}  // namespace

TGroupBox::TGroupBox(TComponent *AOwner)
    : TWinControl(AOwner),
      Caption([this] { return caption_; },
              [this](const std::string &v) {
                caption_ = v;
                static_cast<QGroupBox *>(Widget())->setTitle(ToQString(v));
              }) {
  SetBounds(0, 0, 185, 105);
  SetWidget(new QGroupBox);
}

TButton::TButton(TComponent *AOwner)
    : TWinControl(AOwner),
      Caption([this] { return caption_; },
              [this](const std::string &v) {
                caption_ = v;
                static_cast<QPushButton *>(Widget())->setText(ToQString(v));
              }) {
  SetBounds(0, 0, 75, 25);
  TabStop = true;
  auto *button = new QPushButton;
  button->setAutoDefault(false);
  SetWidget(button);
  QObject::connect(button, &QPushButton::clicked, [this] {
    FireEvent([this] {
      if (OnClick) OnClick(this);
    });
  });
}

TLabel::TLabel(TComponent *AOwner)
    : TControl(AOwner),
      Caption([this] { return caption_; },
              [this](const std::string &v) {
                caption_ = v;
                static_cast<QLabel *>(Widget())->setText(ToQString(v));
              }),
      Transparent([this] { return transparent_; },
                  [this](const bool &v) {
                    transparent_ = v;
                    ApplyColor();
                  }),
      WordWrap([this] { return wordWrap_; },
               [this](const bool &v) {
                 wordWrap_ = v;
                 static_cast<QLabel *>(Widget())->setWordWrap(v);
               }) {
  SetBounds(0, 0, 65, 13);
  auto *label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setContentsMargins(0, 0, 0, 0);
  label->setMargin(0);
  label->setIndent(0);
  SetWidget(label);
}

void TLabel::ApplyColor() {
  if (transparent_) {
    if (Widget()) Widget()->setAutoFillBackground(false);
    return;
  }
  TControl::ApplyColor();
}

TEdit::TEdit(TComponent *AOwner)
    : TWinControl(AOwner),
      Text([this] { return FromQString(static_cast<QLineEdit *>(Widget())->text()); },
           [this](const std::string &v) {
             auto *edit = static_cast<QLineEdit *>(Widget());
             const QString text = ToQString(v);
             if (text == edit->text()) return;
             ProgrammaticChange([&] { edit->setText(text); });
           }),
      ReadOnly([this] { return static_cast<QLineEdit *>(Widget())->isReadOnly(); },
               [this](const bool &v) { static_cast<QLineEdit *>(Widget())->setReadOnly(v); }),
      MaxLength(
          [this] {
            const int n = static_cast<QLineEdit *>(Widget())->maxLength();
            return n == INT_MAX ? 0 : n;
          },
          [this](const int &v) { static_cast<QLineEdit *>(Widget())->setMaxLength(v <= 0 ? INT_MAX : v); }) {
  SetBounds(0, 0, 121, 21);
  TabStop = true;
  Color = clWindow;
  auto *edit = new QLineEdit;
  edit->setMaxLength(INT_MAX);  // no limit of its own
  edit->setTextMargins(0, 0, 0, 0);
  SetWidget(edit);
  // textChanged comes for every change, typed or set, synchronously and nested when a handler sets the
  // text again.
  QObject::connect(edit, &QLineEdit::textChanged, [this] {
    FireEvent([this] {
      if (OnChange) OnChange(this);
    });
  });
}

void TEdit::ApplyColor() {
  SetBaseColor(Widget(), Color.Get());
}

void TEdit::SelectAll() {
  static_cast<QLineEdit *>(Widget())->selectAll();
}

TCheckBox::TCheckBox(TComponent *AOwner)
    : TWinControl(AOwner),
      Caption([this] { return caption_; },
              [this](const std::string &v) {
                caption_ = v;
                static_cast<QCheckBox *>(Widget())->setText(ToQString(v));
              }),
      Checked([this] { return static_cast<QCheckBox *>(Widget())->isChecked(); },
              [this](const bool &v) {
                auto *box = static_cast<QCheckBox *>(Widget());
                if (box->isChecked() == v) return;
                ProgrammaticChange([&] { box->setChecked(v); });
              }) {
  SetBounds(0, 0, 97, 17);
  TabStop = true;
  auto *box = new QCheckBox;
  SetWidget(box);
  // toggled comes for every change of the state: mouse, keyboard (space) and program.
  QObject::connect(box, &QCheckBox::toggled, [this] {
    FireEvent([this] {
      if (OnClick) OnClick(this);
    });
  });
}

TMemo::TMemo(TComponent *AOwner)
    : TWinControl(AOwner),
      Lines(new TMemoStrings(this)),
      Text([this] { return Lines->Text(); }, [this](const std::string &v) { Lines->SetText(v); }),
      ReadOnly([this] { return readOnly_; },
               [this](const bool &v) {
                 readOnly_ = v;
                 ApplyWrap();
               }),
      WordWrap([this] { return wordWrap_; },
               [this](const bool &v) {
                 wordWrap_ = v;
                 ApplyWrap();
               }),
      ScrollBars([this] { return scrollBars_; },
                 [this](const TScrollStyle &v) {
                   scrollBars_ = v;
                   ApplyWrap();
                 }),
      lines_(static_cast<TMemoStrings *>(Lines)) {
  SetBounds(0, 0, 185, 89);
  TabStop = true;
  Color = clWindow;
  SetWidget(new LogView);
  ApplyWrap();
}

void TMemo::ApplyColor() {
  SetBaseColor(Widget(), Color.Get());
}

void TMemo::ApplyWrap() {
  auto *view = static_cast<LogView *>(Widget());
  if (!view) return;
  view->SetWordWrap(wordWrap_);
  const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
  const bool horizontal = !wordWrap_ && (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth);
  view->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  view->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

TMemo::~TMemo() = default;

}  // namespace vcl
