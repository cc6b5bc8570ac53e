// The standard controls: group box, push button, label, one-line edit, check box and memo.
#pragma once

#include <memory>
#include <string>

#include "platform/vcl/Controls.h"

namespace vcl {

// A frame around other controls; an empty caption draws no caption.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent *AOwner);
  Property<std::string> Caption;
  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;

 protected:
  bool AcceptsTabStop() const override { return false; }

 private:
  std::string caption_;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent *AOwner);
  Property<std::string> Caption;
  bool Default = false;
  bool Cancel = false;
  TNotifyEvent OnClick;
  // Runs OnClick as a click would; an exception from the handler is raised to the caller.
  void Click();

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;
  bool SetPublishedEvent(std::string_view name, const std::any &method) override;

 private:
  std::string caption_;
};

// A text on the window. The text is shown as it is (no markup).
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent *AOwner);
  Property<std::string> Caption;
  bool AutoSize = true;  // kept; the label keeps its designed size
  Property<bool> Transparent;
  Property<bool> WordWrap;
  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;

 protected:
  void ApplyColor() override;

 private:
  std::string caption_;
  bool transparent_ = false;
  bool wordWrap_ = false;
};

// A one-line edit. OnChange runs on every change of the text, typed or set by the program; when a handler
// sets the text, the handler runs again at once, nested, and completes before the outer run goes on.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent *AOwner);
  Property<std::string> Text;
  Property<bool> ReadOnly;
  Property<int> MaxLength;  // 0: no limit
  TNotifyEvent OnChange;

  void SelectAll();
  void Clear() { Text = ""; }

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;
  bool SetPublishedEvent(std::string_view name, const std::any &method) override;

 protected:
  void ApplyColor() override;
};

// A check box. OnClick runs on every change of its state, by mouse, keyboard or program.
class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent *AOwner);
  Property<std::string> Caption;
  Property<bool> Checked;
  TNotifyEvent OnClick;

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;
  bool SetPublishedEvent(std::string_view name, const std::any &method) override;

 private:
  std::string caption_;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemoStrings;

// A multi-line text, shown as a log: its lines have no limit and are never trimmed; appending a line costs
// the same at line one million as at line one, and new lines reach the screen at most four times a
// second (LogView.h). The user can select and copy the text but never edit it (ReadOnly is kept as
// designed; a memo the user types into is not needed). The view follows a new line when it was showing
// the end.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent *AOwner);
  ~TMemo() override;

  TStrings *const Lines;
  Property<std::string> Text;
  Property<bool> ReadOnly;
  Property<bool> WordWrap;
  Property<TScrollStyle> ScrollBars;
  void Clear() { Lines->Clear(); }

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;

 protected:
  void ApplyColor() override;

 private:
  friend class TMemoStrings;
  void ApplyWrap();

  std::unique_ptr<TMemoStrings> lines_;
  bool readOnly_ = false;
  bool wordWrap_ = true;
  TScrollStyle scrollBars_ = ssNone;
};

}  // namespace vcl
