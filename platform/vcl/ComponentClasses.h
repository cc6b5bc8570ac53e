// The framework's component classes by name, as a stored description names them ("TButton"): the form
// reader creates a component through them when no published field of the form names it. Not to be
// confused with the automation layer's class registry (platform/com/ClassRegistry.h), which creates
// component objects by class identifier.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

#include "platform/vcl/Classes.h"

namespace vcl {

// Classes the reader creates by name when no published field names the component. The stock kinds
// (TGroupBox, TButton, TLabel, TEdit, TCheckBox, TMemo, TImage, TTimer) are always there.
using ComponentFactory = std::function<TComponent *(TComponent *owner)>;
void RegisterComponentClassFactory(std::string className, ComponentFactory factory);
template <class T>
requires std::derived_from<T, TComponent>
void RegisterComponentClass(std::string className) {
  RegisterComponentClassFactory(std::move(className),
                                [](TComponent *owner) -> TComponent * { return new T(owner); });
}
template <class T>
requires std::derived_from<T, TComponent>
void RegisterComponentClass() {
  RegisterComponentClass<T>(ClassNameOf<T>());
}

// The factory registered under a class name (case-insensitively), or nullptr.
const ComponentFactory *FindComponentClass(std::string_view className);

}  // namespace vcl
