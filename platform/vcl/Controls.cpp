#include "platform/vcl/Controls.h"

#include <algorithm>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

bool ReadInt(const DfmValue &v, int &out) {
  return v.AsInt(out);
}

bool ReadCharset(const DfmValue &v, int &out) {
  if (v.AsInt(out)) return true;
  std::string id;
  if (!v.AsIdent(id)) return false;
  static const std::pair<std::string_view, int> kCharsets[] = {
      {"ANSI_CHARSET", 0},         {"DEFAULT_CHARSET", 1},       {"SYMBOL_CHARSET", 2},
      {"MAC_CHARSET", 77},         {"SHIFTJIS_CHARSET", 128},    {"HANGEUL_CHARSET", 129},
      {"GB2312_CHARSET", 134},     {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161},
      {"TURKISH_CHARSET", 162},    {"HEBREW_CHARSET", 177},      {"ARABIC_CHARSET", 178},
      {"BALTIC_CHARSET", 186},     {"RUSSIAN_CHARSET", 204},     {"THAI_CHARSET", 222},
      {"EASTEUROPE_CHARSET", 238}, {"OEM_CHARSET", 255}};
  for (const auto &[name, value] : kCharsets) {
    if (id == name) {
      out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- TControl

TControl::TControl(TComponent *AOwner)
    : TComponent(AOwner),
      Left([this] { return left_; }, [this](const int &v) { SetBounds(v, top_, width_, height_); }),
      Top([this] { return top_; }, [this](const int &v) { SetBounds(left_, v, width_, height_); }),
      Width([this] { return width_; }, [this](const int &v) { SetBounds(left_, top_, v, height_); }),
      Height([this] { return height_; }, [this](const int &v) { SetBounds(left_, top_, width_, v); }),
      Parent([this] { return parent_; }, [this](TWinControl *const &p) { SetParentControl(p); }),
      Visible([this] { return visible_; },
              [this](const bool &v) {
                if (v == visible_) return;
                visible_ = v;
                VisibleChanged();
              }),
      Enabled([this] { return enabled_; },
              [this](const bool &v) {
                enabled_ = v;
                ApplyEnabled();
              }),
      Font(new TFont),
      ParentFont([this] { return parentFont_; },
                 [this](const bool &v) {
                   parentFont_ = v;
                   if (v) ParentFontChanged();
                 }),
      Color([this] { return color_; },
            [this](const TColor &v) {
              color_ = v;
              parentColor_ = false;
              ApplyColor();
              if (auto *self = dynamic_cast<TWinControl *>(this)) {
                for (int i = 0; i < self->ControlCount(); ++i) self->Controls(i)->ParentColorChanged();
              }
            }),
      ParentColor([this] { return parentColor_; },
                  [this](const bool &v) {
                    parentColor_ = v;
                    if (v) {
                      ParentColorChanged();
                    } else {
                      ApplyColor();
                    }
                  }),
      TabOrder([this] { return tabOrder_ < 0 ? 0 : tabOrder_; },
               [this](const int &v) {
                 tabOrder_ = v < 0 ? 0 : v;
                 if (!IsLoading() && parent_) {
                   TWinControl *top = parent_;
                   while (top->parent_) top = top->parent_;
                   top->UpdateTabOrder();
                 }
               }),
      TabStop([this] { return tabStop_; },
              [this](const bool &v) {
                tabStop_ = v;
                if (AcceptsTabStop()) ApplyFocusPolicy();
              }),
      Anchors([this] { return anchors_; }, [this](const TAnchors &v) { anchors_ = v; }),
      font_(Font) {
  Font->OnChange = [this] { FontChanged(); };
}

TControl::~TControl() {
  if (parent_) parent_->RemoveControl(this);
  parent_ = nullptr;
  DestroyWidget();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  left_ = ALeft;
  top_ = ATop;
  width_ = std::max(0, AWidth);
  height_ = std::max(0, AHeight);
  ApplyBounds();
}

void TControl::SetParentControl(TWinControl *parent) {
  if (parent == parent_) return;
  for (TControl *p = parent; p; p = p->parent_) {
    if (p == this) throw EComponentError("Control '" + Name + "' cannot be its own parent");
  }
  if (parent_) parent_->RemoveControl(this);
  parent_ = parent;
  if (parent_) {
    parent_->AddControl(this);
    if (tabOrder_ < 0 && dynamic_cast<TWinControl *>(this)) {
      int before = 0;
      for (int i = 0; i < parent_->ControlCount(); ++i) {
        TControl *c = parent_->Controls(i);
        if (c != this && dynamic_cast<TWinControl *>(c)) ++before;
      }
      tabOrder_ = before;
    }
  }
  ApplyParent();
  if (parent_) {
    if (parentFont_) ParentFontChanged();
    if (parentColor_) ParentColorChanged();
  }
}

void TControl::ParentFontChanged() {
  if (!parentFont_ || !parent_) return;
  adoptingParentFont_ = true;
  Font->Assign(*parent_->Font);
  adoptingParentFont_ = false;
}

void TControl::ParentColorChanged() {
  if (!parentColor_ || !parent_) return;
  color_ = parent_->color_;
  ApplyColor();
  if (auto *self = dynamic_cast<TWinControl *>(this)) {
    for (int i = 0; i < self->ControlCount(); ++i) self->Controls(i)->ParentColorChanged();
  }
}

void TControl::FontChanged() {
  if (!adoptingParentFont_) parentFont_ = false;
  ApplyFont();
  if (auto *self = dynamic_cast<TWinControl *>(this)) {
    for (int i = 0; i < self->ControlCount(); ++i) self->Controls(i)->ParentFontChanged();
  }
}

void TControl::ProgrammaticChange(const std::function<void()> &change) {
  ++programmaticDepth_;
  try {
    change();
  } catch (...) {
    --programmaticDepth_;
    throw;
  }
  --programmaticDepth_;
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
}

void TControl::FireEvent(const std::function<void()> &handler) {
  if (IsLoading() || !handler) return;
  try {
    handler();
  } catch (...) {
    if (programmaticDepth_ > 0) {
      // The first error of the change is the one the program sees.
      if (!pending_) pending_ = std::current_exception();
    } else {
      Application->HandleException(this);
    }
  }
}

bool TControl::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  int i = 0;
  bool b = false;
  if (name == "Left" && ReadInt(value, i)) return Left = i, true;
  if (name == "Top" && ReadInt(value, i)) return Top = i, true;
  if (name == "Width" && ReadInt(value, i)) return Width = i, true;
  if (name == "Height" && ReadInt(value, i)) return Height = i, true;
  if (name == "Visible" && value.AsBool(b)) return Visible = b, true;
  if (name == "Enabled" && value.AsBool(b)) return Enabled = b, true;
  if (name == "ParentFont" && value.AsBool(b)) return ParentFont = b, true;
  if (name == "ParentColor" && value.AsBool(b)) return ParentColor = b, true;
  if (name == "TabOrder" && ReadInt(value, i)) return TabOrder = i, true;
  if (name == "TabStop" && value.AsBool(b)) return TabStop = b, true;
  if (name == "Hint") return value.AsString(Hint);
  if ((name == "ShowHint" || name == "ParentShowHint") && value.AsBool(b)) return true;
  if (name == "Color") {
    TColor c = 0;
    if (!ReadColor(value, c)) return false;
    Color = c;
    return true;
  }
  if (name == "Anchors") {
    std::uint64_t bits = 0;
    if (!value.AsSetOf({"akLeft", "akTop", "akRight", "akBottom"}, bits)) return false;
    Anchors = TAnchors::FromBits(bits);
    return true;
  }
  if (name == "Font.Name") {
    std::string s;
    if (!value.AsString(s)) return false;
    Font->Name = s;
    return true;
  }
  if (name == "Font.Size" && ReadInt(value, i)) return Font->Size = i, true;
  if (name == "Font.Height" && ReadInt(value, i)) return Font->Height = i, true;
  if (name == "Font.Charset" && ReadCharset(value, i)) return Font->Charset = i, true;
  if (name == "Font.Color") {
    TColor c = 0;
    if (!ReadColor(value, c)) return false;
    Font->Color = c;
    return true;
  }
  if (name == "Font.Style") {
    std::uint64_t bits = 0;
    if (!value.AsSetOf({"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}, bits)) return false;
    Font->Style = TFontStyles::FromBits(bits);
    return true;
  }
  return TComponent::SetPublishedProperty(name, value);
}

// ---- TWinControl

TWinControl::TWinControl(TComponent *AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // The controls it holds go first, so that no widget outlives the widget it stands on.
  while (!controls_.empty()) {
    TControl *last = controls_.back();
    delete last;  // removes itself from controls_
  }
}

TControl *TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount()) {
    throw EComponentError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return controls_[static_cast<std::size_t>(Index)];
}

void TWinControl::AddControl(TControl *control) {
  controls_.push_back(control);
}

void TWinControl::RemoveControl(TControl *control) {
  auto it = std::find(controls_.begin(), controls_.end(), control);
  if (it != controls_.end()) controls_.erase(it);
}

void TWinControl::Loaded() {
  TControl::Loaded();
}

void TWinControl::ApplyFont() {
  TControl::ApplyFont();
}

void TWinControl::ApplyColor() {
  TControl::ApplyColor();
}

}  // namespace vcl
