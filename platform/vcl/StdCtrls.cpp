#include "platform/vcl/StdCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <climits>
#include <vector>

#include "platform/vcl/LogView.h"
#include "platform/vcl/QtSupport.h"

namespace vcl {

using qt::FromQString;
using qt::ToQString;

namespace {

bool ReadCaption(const DfmValue &value, Property<std::string> &caption) {
  std::string s;
  if (!value.AsString(s)) return false;
  caption = s;
  return true;
}

void SetBaseColor(QWidget *w, TColor color) {
  if (!w || !QCoreApplication::instance()) return;
  QPalette pal = w->palette();
  pal.setColor(QPalette::Base, qt::ToQColor(color));
  w->setPalette(pal);
}

}  // namespace

// ---- TGroupBox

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

bool TGroupBox::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  if (name == "Caption") return ReadCaption(value, Caption);
  return TWinControl::SetPublishedProperty(name, value);
}

// ---- TButton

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

void TButton::Click() {
  if (OnClick) OnClick(this);
}

bool TButton::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  if (name == "Caption") return ReadCaption(value, Caption);
  if (name == "Default") return value.AsBool(Default);
  if (name == "Cancel") return value.AsBool(Cancel);
  return TWinControl::SetPublishedProperty(name, value);
}

bool TButton::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnClick") return AssignEvent(OnClick, method);
  return TWinControl::SetPublishedEvent(name, method);
}

// ---- TLabel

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

bool TLabel::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Caption") return ReadCaption(value, Caption);
  if (name == "AutoSize") return value.AsBool(AutoSize);
  if (name == "Transparent" && value.AsBool(b)) return Transparent = b, true;
  if (name == "WordWrap" && value.AsBool(b)) return WordWrap = b, true;
  if (name == "Layout" || name == "Alignment") {
    std::string id;
    return value.AsIdent(id);
  }
  return TControl::SetPublishedProperty(name, value);
}

// ---- TEdit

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

bool TEdit::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  int i = 0;
  if (name == "Text") {
    std::string s;
    if (!value.AsString(s)) return false;
    Text = s;
    return true;
  }
  if (name == "ReadOnly" && value.AsBool(b)) return ReadOnly = b, true;
  if (name == "MaxLength" && value.AsInt(i)) return MaxLength = i, true;
  return TWinControl::SetPublishedProperty(name, value);
}

bool TEdit::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnChange") return AssignEvent(OnChange, method);
  return TWinControl::SetPublishedEvent(name, method);
}

// ---- TCheckBox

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

bool TCheckBox::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Caption") return ReadCaption(value, Caption);
  if (name == "Checked" && value.AsBool(b)) return Checked = b, true;
  if (name == "State") {
    std::string id;
    if (!value.AsIdent(id)) return false;
    if (id == "cbChecked") return Checked = true, true;
    if (id == "cbUnchecked") return Checked = false, true;
    return false;
  }
  return TWinControl::SetPublishedProperty(name, value);
}

bool TCheckBox::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnClick") return AssignEvent(OnClick, method);
  return TWinControl::SetPublishedEvent(name, method);
}

// ---- TMemo

namespace {

// The lines of a text: line breaks of every convention ("\r\n", "\r", "\n") end a line; a text with n
// breaks has n + 1 lines.
template <class F>
void ForEachLine(std::string_view text, F f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    f(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  f(text.substr(start));
}

}  // namespace

// The memo's lines are the lines of its view (LogView), which stores them and shows them.
class TMemoStrings final : public TStrings {
 public:
  explicit TMemoStrings(TMemo *memo) : memo_(memo) {}

  LogView *View() const { return static_cast<LogView *>(memo_->Widget()); }

  int Count() const override { return static_cast<int>(View()->Lines().Count()); }

  std::string Strings(int Index) const override {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    return std::string(View()->Lines().Line(static_cast<std::size_t>(Index)));
  }

  int Add(const std::string &S) override {
    const int index = Count();
    LogView *view = View();
    ForEachLine(S, [view](std::string_view line) { view->Append(line); });
    return index;
  }

  void Insert(int Index, const std::string &S) override {
    const int n = Count();
    if (Index < 0 || Index > n) IndexError(Index);
    if (Index == n) {
      Add(S);
      return;
    }
    LogView *view = View();
    auto at = static_cast<std::size_t>(Index);
    ForEachLine(S, [&](std::string_view line) { view->Insert(at++, line); });
  }

  void Delete(int Index) override {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    View()->Remove(static_cast<std::size_t>(Index));
  }

  void Clear() override { View()->Clear(); }

  std::string Text() const override {
    const LineStore &lines = View()->Lines();
    std::string text;
    text.reserve(lines.TextBytes() + lines.Count());
    for (std::size_t i = 0; i < lines.Count(); ++i) {
      text += lines.Line(i);
      text += '\n';
    }
    return text;
  }

  void SetText(const std::string &text) override {
    LogView *view = View();
    view->Clear();
    for (const std::string &line : SplitLines(text)) view->Append(line);
  }

 private:
  TMemo *memo_;
};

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

TMemo::~TMemo() = default;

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

bool TMemo::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Lines.Strings") {
    std::vector<std::string> lines;
    if (!value.AsStringList(lines)) return false;
    Lines->Clear();
    for (const std::string &line : lines) Lines->Add(line);
    return true;
  }
  if (name == "ReadOnly" && value.AsBool(b)) return ReadOnly = b, true;
  if (name == "WordWrap" && value.AsBool(b)) return WordWrap = b, true;
  if (name == "ScrollBars") {
    int i = 0;
    if (!value.AsChoice({"ssNone", "ssHorizontal", "ssVertical", "ssBoth"}, i)) return false;
    ScrollBars = static_cast<TScrollStyle>(i);
    return true;
  }
  return TWinControl::SetPublishedProperty(name, value);
}

}  // namespace vcl
