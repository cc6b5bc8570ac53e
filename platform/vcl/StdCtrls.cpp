#include "platform/vcl/StdCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <climits>
#include <vector>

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

// The memo's text: line breaks of every convention become the toolkit's paragraph separator.
QString MemoText(std::string_view s) {
  QString text = ToQString(s);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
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

// The memo's lines are the blocks of its document, followed by the lines added since the document was
// last brought up to date. Lines that arrive together go into the document in one edit, once control is
// back in the event loop: the view then lays out only what it shows, once, so that a line costs the same
// at line one million as at line one. An empty document still has one block, which counts as a line only
// once a line has been put there.
class TMemoStrings final : public TStrings {
 public:
  explicit TMemoStrings(TMemo *memo) : memo_(memo) {}

  QPlainTextEdit *Edit() const { return static_cast<QPlainTextEdit *>(memo_->Widget()); }
  QTextDocument *Doc() const { return Edit()->document(); }
  int DocumentLines() const { return empty_ ? 0 : Doc()->blockCount(); }

  int Count() const override { return DocumentLines() + static_cast<int>(pending_.size()); }

  std::string Strings(int Index) const override {
    if (Index < 0 || Index >= Count()) IndexError(Index);
    const int inDocument = DocumentLines();
    if (Index >= inDocument) return FromQString(pending_[static_cast<std::size_t>(Index - inDocument)]);
    return FromQString(Doc()->findBlockByNumber(Index).text());
  }

  int Add(const std::string &S) override {
    const int index = Count();
    for (QString &line : MemoText(S).split(QLatin1Char('\n'))) pending_.push_back(std::move(line));
    if (!flushPosted_) {
      flushPosted_ = true;
      QMetaObject::invokeMethod(
          Edit(), [this] { Flush(); }, Qt::QueuedConnection);
    }
    return index;
  }

  // Brings the document up to date with the lines added since.
  void Flush() {
    flushPosted_ = false;
    if (pending_.empty()) return;
    QString text;
    if (!empty_) text += QLatin1Char('\n');
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (i) text += QLatin1Char('\n');
      text += pending_[i];
    }
    pending_.clear();
    QScrollBar *bar = Edit()->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    // A cursor of its own at the end, in one edit: the user's selection stays, and nothing is laid out
    // for the cursor's sake.
    QTextCursor cursor(Doc());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.endEditBlock();
    empty_ = false;
    if (following) bar->setValue(bar->maximum());
  }

  void Insert(int Index, const std::string &S) override {
    const int n = Count();
    if (Index < 0 || Index > n) IndexError(Index);
    if (Index == n) {
      Add(S);
      return;
    }
    Flush();
    QTextCursor cursor(Doc()->findBlockByNumber(Index));
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.insertText(MemoText(S) + QLatin1Char('\n'));
    cursor.endEditBlock();
  }

  void Delete(int Index) override {
    const int n = Count();
    if (Index < 0 || Index >= n) IndexError(Index);
    Flush();
    if (n == 1) {
      Clear();
      return;
    }
    QTextCursor cursor(Doc());
    cursor.beginEditBlock();
    if (Index == n - 1) {
      // The last line goes with the break before it.
      const QTextBlock prev = Doc()->findBlockByNumber(Index - 1);
      cursor.setPosition(prev.position() + prev.length() - 1);
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
      const QTextBlock block = Doc()->findBlockByNumber(Index);
      cursor.setPosition(block.position());
      cursor.setPosition(block.next().position(), QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
    cursor.endEditBlock();
  }

  void Clear() override {
    pending_.clear();
    Doc()->clear();
    empty_ = true;
  }

  std::string Text() const override {
    std::string text;
    const int inDocument = DocumentLines();
    for (QTextBlock b = Doc()->firstBlock(); inDocument > 0 && b.isValid(); b = b.next()) {
      text += FromQString(b.text());
      text += '\n';
    }
    for (const QString &line : pending_) {
      text += FromQString(line);
      text += '\n';
    }
    return text;
  }

  void SetText(const std::string &text) override {
    pending_.clear();
    const std::vector<std::string> lines = SplitLines(text);
    QString joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += QLatin1Char('\n');
      joined += ToQString(lines[i]);
    }
    Doc()->setPlainText(joined);
    empty_ = lines.empty();
  }

 private:
  TMemo *memo_;
  bool empty_ = true;
  bool flushPosted_ = false;
  std::vector<QString> pending_;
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
  auto *edit = new QPlainTextEdit;
  // A log grows without end: no undo history to keep, no block limit.
  edit->document()->setUndoRedoEnabled(false);
  edit->setMaximumBlockCount(0);
  edit->setCenterOnScroll(false);
  SetWidget(edit);
  ApplyWrap();
}

TMemo::~TMemo() = default;

void TMemo::ApplyColor() {
  SetBaseColor(Widget(), Color.Get());
}

void TMemo::ApplyWrap() {
  auto *edit = static_cast<QPlainTextEdit *>(Widget());
  if (!edit) return;
  edit->setReadOnly(readOnly_);
  if (readOnly_) {
    // Selecting and copying stay possible.
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  edit->setLineWrapMode(wordWrap_ ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
  const bool horizontal = !wordWrap_ && (scrollBars_ == ssHorizontal || scrollBars_ == ssBoth);
  edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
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
