// Controls: components with a place on a window. Every control stands on a toolkit widget that the
// framework keeps behind it; the widget's type never reaches the application.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

class QWidget;

namespace vcl {

enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = Set<TAnchorKind>;

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent *AOwner);
  // Leaves its parent and deletes its widget.
  ~TControl() override;

  // Position relative to the parent's client area, and size, in pixels.
  Property<int> Left;
  Property<int> Top;
  Property<int> Width;
  Property<int> Height;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  // The windowed control that holds this one; nullptr for none (the control is then not shown).
  Property<TWinControl *> Parent;
  Property<bool> Visible;
  Property<bool> Enabled;

  // The control's own font. While ParentFont is true it follows the parent's font; changing it sets
  // ParentFont to false.
  TFont *const Font;
  Property<bool> ParentFont;
  Property<TColor> Color;
  Property<bool> ParentColor;

  // Position in the parent's tab order, and whether Tab stops on the control.
  Property<int> TabOrder;
  Property<bool> TabStop;
  Property<TAnchors> Anchors;

  std::string Hint;

  void Show() { Visible = true; }
  void Hide() { Visible = false; }
  void Repaint();
  void BringToFront();

  // The toolkit's widget behind the control, for the framework itself and for tests.
  QWidget *Widget() const { return widget_; }

  bool SetPublishedProperty(std::string_view name, const DfmValue &value) override;

 protected:
  // Installs the control's widget (the control deletes it); a derived constructor calls it once.
  void SetWidget(QWidget *widget);
  // Installs a plain widget that draws nothing of its own.
  void SetPlainWidget();
  // What the toolkit's widget is told when a property changes (qt/Controls.cpp).
  void ApplyEnabled();
  void ApplyFocusPolicy();
  void ApplyParent();
  void DestroyWidget();
  // Kinds whose widget is a window of its own (forms) keep their place on the screen themselves.
  virtual void ApplyBounds();
  virtual void ApplyFont();
  virtual void ApplyColor();
  virtual bool AcceptsTabStop() const { return false; }
  // Shows or hides the widget after Visible changed.
  virtual void VisibleChanged();
  // Records the visibility that the window system changed by itself (a window closed by its close box).
  void SetVisibleFlag(bool visible) { visible_ = visible; }

  // Runs a change the program makes (setting a text, ticking a box) whose event handler the toolkit
  // calls back: an exception from that handler is raised to the program, as if the handler had been
  // called directly.
  void ProgrammaticChange(const std::function<void()> &change);
  // Calls an event handler from the toolkit: while a program change runs, an exception goes back to the
  // program; otherwise the framework's error report shows it. Handlers do not run while loading.
  void FireEvent(const std::function<void()> &handler);

 private:
  friend class TWinControl;
  void SetParentControl(TWinControl *parent);
  void ParentFontChanged();
  void ParentColorChanged();
  void FontChanged();

  QWidget *widget_ = nullptr;
  TWinControl *parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool parentFont_ = true;
  bool adoptingParentFont_ = false;
  TColor color_ = clBtnFace;
  bool parentColor_ = true;
  int tabOrder_ = -1;
  bool tabStop_ = false;
  TAnchors anchors_{akLeft, akTop};
  std::unique_ptr<TFont> font_;
  int programmaticDepth_ = 0;
  std::exception_ptr pending_;
};

// A control that holds other controls.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent *AOwner);
  // Deletes the controls it holds, then itself.
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl *Controls(int Index) const;

  void SetFocus();
  bool Focused() const;

  // Orders the toolkit's tab chain of the window by the TabOrder of each level.
  void UpdateTabOrder();

  void Loaded() override;

 protected:
  bool AcceptsTabStop() const override { return true; }
  void ApplyFont() override;
  void ApplyColor() override;

 private:
  friend class TControl;
  void AddControl(TControl *control);
  void RemoveControl(TControl *control);
  void CollectTabChain(std::vector<QWidget *> &chain) const;

  std::vector<TControl *> controls_;
};

}  // namespace vcl
