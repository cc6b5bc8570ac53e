#include "platform/vcl/ComponentClasses.h"

#include <cctype>
#include <map>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

namespace {

struct ComponentClassTable {
  std::map<std::string, ComponentFactory, std::less<>> factories;  // by lower-case name
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

ComponentClassTable &Classes() {
  static ComponentClassTable registry = [] {
    ComponentClassTable r;
    auto add = [&r](std::string_view name, ComponentFactory f) { r.factories[Lower(name)] = std::move(f); };
    add("TGroupBox", [](TComponent *o) -> TComponent * { return new TGroupBox(o); });
    add("TButton", [](TComponent *o) -> TComponent * { return new TButton(o); });
    add("TLabel", [](TComponent *o) -> TComponent * { return new TLabel(o); });
    add("TEdit", [](TComponent *o) -> TComponent * { return new TEdit(o); });
    add("TCheckBox", [](TComponent *o) -> TComponent * { return new TCheckBox(o); });
    add("TMemo", [](TComponent *o) -> TComponent * { return new TMemo(o); });
    add("TImage", [](TComponent *o) -> TComponent * { return new TImage(o); });
    add("TTimer", [](TComponent *o) -> TComponent * { return new TTimer(o); });
    return r;
  }();
  return registry;
}

}  // namespace

const ComponentFactory *FindComponentClass(std::string_view className) {
  ComponentClassTable &r = Classes();
  auto it = r.factories.find(Lower(className));
  return it == r.factories.end() ? nullptr : &it->second;
}

void RegisterComponentClassFactory(std::string className, ComponentFactory factory) {
  Classes().factories[Lower(className)] = std::move(factory);
}

}  // namespace vcl
