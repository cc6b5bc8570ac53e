/*
 * Builds live components from a parsed description. ReadComponentRes has the root fill a table of
 * its published fields and methods, then a Loader walks the description depth first: it makes a
 * component, places it on its parent, applies its properties and goes on to its children. The
 * components made are remembered in read_, so that their loading state can be ended after success
 * and after failure alike. Errors found during the walk are raised as EReadError with the position
 * in the description.
 */
#include "platform/vcl/FormReader.h"

#include <cctype>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

namespace {

class Loader {
 public:
  Loader(TComponent &root, const PublishedTable &table) : root_(root), table_(table) {}

  void Read(const DfmObject &d) {
    const std::string rootClass = root_.ClassName();
    if (!SameText(d.className, rootClass)) {
      throw EReadError("the description is of class " + d.className + ", not of " + rootClass, d.line,
                       d.column);
    }
    if (!d.name.empty()) root_.Name = d.name;
    root_.SetLoadingState(true);
    try {
      ApplyProperties(root_, d);
      for (const DfmObject &child : d.children) ReadChild(child, root_);
    } catch (...) {
      EndLoading();
      throw;
    }
    // Loading ends for every component before the first Loaded call, so a Loaded that reaches
    // another component of this tree finds it finished. read_ holds parents before their children.
    for (TComponent *c : read_) c->SetLoadingState(false);
    root_.SetLoadingState(false);
    for (TComponent *c : read_) c->Loaded();
    root_.Loaded();
  }

 private:
  // The qualified calls bypass virtual dispatch: on a half-read tree only the base class's part
  // runs, not overrides such as TForm::Loaded, which rely on a complete form.
  void EndLoading() {
    for (TComponent *c : read_) {
      c->SetLoadingState(false);
      c->TComponent::Loaded();
    }
    root_.SetLoadingState(false);
    root_.TComponent::Loaded();
  }

  static std::string Describe(const TComponent &c) {
    return "'" + (c.Name.empty() ? std::string("(unnamed)") : c.Name) + "' (" + c.ClassName() + ")";
  }

  void ReadChild(const DfmObject &o, TComponent &parent) {
    // Components are created with the root as owner at whatever depth they stand, so this one
    // lookup also finds a duplicate from another branch.
    if (!o.name.empty() && root_.FindComponent(o.name)) {
      throw EReadError("a component named " + o.name + " already exists", o.line, o.column);
    }
    const PublishedTable::FieldEntry *field = o.name.empty() ? nullptr : table_.FindField(o.name);
    TComponent *c = nullptr;
    // When the field's class differs from the described one, the registry makes the component, and
    // assign then decides whether the field can hold it.
    if (field && SameText(field->className, o.className)) {
      c = field->create(&root_);
    } else {
      const ComponentFactory *factory = FindComponentClass(o.className);
      if (!factory) throw EReadError("class " + o.className + " not found", o.line, o.column);
      c = (*factory)(&root_);
    }
    if (field && !field->assign(c)) {
      const std::string cls = c->ClassName();
      delete c;
      throw EReadError("the field " + o.name + " is of class " + field->className +
                           ", but the description makes it " + cls,
                       o.line, o.column);
    }
    c->Name = o.name;
    c->SetLoadingState(true);
    read_.push_back(c);
    // A component that is no TControl, such as TTimer, gets no parent and may stand under any
    // component.
    if (auto *control = dynamic_cast<TControl *>(c)) {
      auto *holder = dynamic_cast<TWinControl *>(&parent);
      if (!holder) {
        throw EReadError("control " + Describe(*c) + " cannot be placed on " + Describe(parent), o.line,
                         o.column);
      }
      control->Parent = holder;
    }
    ApplyProperties(*c, o);
    for (const DfmObject &child : o.children) ReadChild(child, *c);
  }

  void ApplyProperties(TComponent &c, const DfmObject &o) {
    for (const DfmProperty &p : o.properties) {
      if (IsEventName(p.name) && p.value.kind == DfmValue::Kind::Identifier) {
        BindEvent(c, p);
      } else {
        SetProperty(c, p);
      }
    }
  }

  static bool IsEventName(std::string_view name) {
    // OnClick counts as an event name; Online fails on its lowercase third letter and
    // Font.OnChange on its dot. The size test comes first to keep name[2] in range.
    return name.size() > 2 && name[0] == 'O' && name[1] == 'n' &&
           std::isupper(static_cast<unsigned char>(name[2])) && name.find('.') == std::string_view::npos;
  }

  void BindEvent(TComponent &c, const DfmProperty &p) {
    const std::any *method = table_.FindMethod(p.value.text);
    if (!method) {
      throw EReadError("method " + p.value.text + " for " + Describe(c) + "." + p.name + " not found", p.line,
                       p.column);
    }
    if (c.SetPublishedEvent(p.name, *method)) return;
    // A class that takes an empty value for the event knows the event: the method's type is wrong.
    if (c.SetPublishedEvent(p.name, std::any())) {
      throw EReadError(
          "method " + p.value.text + " does not have the signature of " + Describe(c) + "." + p.name, p.line,
          p.column);
    }
    throw EReadError(Describe(c) + " has no event " + p.name + " that takes method " + p.value.text, p.line,
                     p.column);
  }

  void SetProperty(TComponent &c, const DfmProperty &p) {
    bool ok = false;
    // A setter's own exception is raised again with the component and position added. A plain
    // false covers both an unknown name and an unsuitable value, hence the wording of the second
    // message.
    try {
      ok = c.SetPublishedProperty(p.name, p.value);
    } catch (const std::exception &e) {
      throw EReadError(Describe(c) + "." + p.name + ": " + e.what(), p.line, p.column);
    }
    if (!ok) {
      throw EReadError("property " + p.name + " of " + Describe(c) + " does not exist or cannot take the " +
                           p.value.Describe(),
                       p.line, p.column);
    }
  }

  TComponent &root_;
  const PublishedTable &table_;
  std::vector<TComponent *> read_;
};

}  // namespace

void ReadComponentRes(TComponent &root, std::string_view text) {
  ReadComponentRes(root, ParseDfm(text));
}

void ReadComponentRes(TComponent &root, const DfmObject &description) {
  PublishedTable table;
  root.DefinePublished(table);
  Loader(root, table).Read(description);
}

}  // namespace vcl
