// The reader of stored form descriptions: a description, parsed (DfmParser.h), read into a form and the
// components it describes, created through the form's published fields or by class name
// (ComponentClasses.h); and the descriptions compiled into the executable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/vcl/Classes.h"
#include "platform/vcl/ComponentClasses.h"
#include "platform/vcl/DfmParser.h"

namespace vcl {

// Reads a description into a root component (a form): checks that the root's class is the described
// one, creates every described component owned by the root (through the root's published field of that
// name, or else by class name from the registry), sets parents, properties and events, and then calls
// Loaded on every component read, the root last.
void ReadComponentRes(TComponent &root, std::string_view text);
void ReadComponentRes(TComponent &root, const DfmObject &description);

// The stored description of a class compiled into the executable (":/forms/<class>.dfm", or the form
// resource whose root object is of that class), or nothing.
std::optional<std::string> FindFormResource(std::string_view className);

}  // namespace vcl
