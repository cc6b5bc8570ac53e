/*
 * Applies properties and events read from a form description to the standard controls. Each
 * override compares the name with those it knows, converts the value and assigns it, and passes
 * other names to its base class. The result tells the caller whether the entry was taken, so a
 * value of the wrong kind gives false or is left for the base class to decide.
 */
#include "platform/vcl/StdCtrls.h"

#include <vector>

namespace vcl {

namespace {

bool ReadCaption(const DfmValue &value, Property<std::string> &caption) {
  // The text is converted into a local first, so a failed conversion leaves the caption alone and
  // a good one is assigned through the property once.
  std::string s;
  if (!value.AsString(s)) return false;
  caption = s;
  return true;
}

}  // namespace

// ---- TGroupBox

bool TGroupBox::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  if (name == "Caption") return ReadCaption(value, Caption);
  return TWinControl::SetPublishedProperty(name, value);
}

// ---- TButton

void TButton::Click() {
  // A button without a handler ignores the click.
  if (OnClick) OnClick(this);
}

bool TButton::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  if (name == "Caption") return ReadCaption(value, Caption);
  // The conversion's result is returned directly, so unlike an unknown name, a bad value here
  // never reaches the base class.
  if (name == "Default") return value.AsBool(Default);
  if (name == "Cancel") return value.AsBool(Cancel);
  return TWinControl::SetPublishedProperty(name, value);
}

bool TButton::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnClick") return AssignEvent(OnClick, method);
  return TWinControl::SetPublishedEvent(name, method);
}

// ---- TLabel

bool TLabel::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Caption") return ReadCaption(value, Caption);
  if (name == "AutoSize") return value.AsBool(AutoSize);
  // The comma makes the result true whatever was assigned, so a stored False still counts as
  // taken. If the value is not a Boolean, the test fails and the name goes on to the base class.
  if (name == "Transparent" && value.AsBool(b)) return Transparent = b, true;
  if (name == "WordWrap" && value.AsBool(b)) return WordWrap = b, true;
  if (name == "Layout" || name == "Alignment") {
    std::string id;
    // An identifier is accepted without being kept; any other kind of value is refused.
    return value.AsIdent(id);
  }
  return TControl::SetPublishedProperty(name, value);
}

// ---- TEdit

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
  // The temporary is needed because the control's member is assigned only once the conversion has
  // succeeded.
  if (name == "MaxLength" && value.AsInt(i)) return MaxLength = i, true;
  return TWinControl::SetPublishedProperty(name, value);
}

bool TEdit::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnChange") return AssignEvent(OnChange, method);
  return TWinControl::SetPublishedEvent(name, method);
}

// ---- TCheckBox

bool TCheckBox::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Caption") return ReadCaption(value, Caption);
  if (name == "Checked" && value.AsBool(b)) return Checked = b, true;
  // State and Checked set the same member, so whichever is applied later wins. Identifiers other
  // than the two below are refused and leave it unchanged.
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

bool TMemo::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  bool b = false;
  if (name == "Lines.Strings") {
    std::vector<std::string> lines;
    // The whole list is converted before the memo is cleared, so a bad value does not cost the
    // present lines. An empty list leaves the memo empty.
    if (!value.AsStringList(lines)) return false;
    Lines->Clear();
    for (const std::string &line : lines) Lines->Add(line);
    return true;
  }
  if (name == "ReadOnly" && value.AsBool(b)) return ReadOnly = b, true;
  if (name == "WordWrap" && value.AsBool(b)) return WordWrap = b, true;
  if (name == "ScrollBars") {
    int i = 0;
    // The names must stay in the order of TScrollStyle, because the resulting number is cast
    // straight to it.
    if (!value.AsChoice({"ssNone", "ssHorizontal", "ssVertical", "ssBoth"}, i)) return false;
    ScrollBars = static_cast<TScrollStyle>(i);
    return true;
  }
  return TWinControl::SetPublishedProperty(name, value);
}

}  // namespace vcl
