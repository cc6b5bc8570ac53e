// The reader of stored form descriptions in the framework's text form format:
//
//   object Form1: TForm1
//     Caption = 'Exemplo'#231
//     Font.Style = [fsBold]
//     OnCreate = FormCreate
//     object btnLimpar: TButton
//       Left = 323
//     end
//   end
//
// Values: integers (also negative, "$" hexadecimal), floats, strings in single quotes ('' for a quote,
// #nnn for a Unicode code point, parts joined directly or with '+'), identifiers, sets [a, b], binary
// data { hex digits }, and lists ( value value ). The text is UTF-8. Every error raises EReadError with
// the line and column where it was found.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcl {

class EReadError : public com::Exception {
 public:
  EReadError(const std::string &message, int line, int column);
  int Line;
  int Column;
  std::string Reason;  // the message without the position
};

struct DfmProperty {
  std::string name;  // dotted: "Font.Name"
  DfmValue value;
  int line = 0;
  int column = 0;
};

struct DfmObject {
  std::string name;  // may be empty
  std::string className;
  std::vector<DfmProperty> properties;
  std::vector<DfmObject> children;
  int line = 0;
  int column = 0;
};

// Parses a description into its tree.
DfmObject ParseDfm(std::string_view text);

// Reads a description into a root component (a form): checks that the root's class is the described
// one, creates every described component owned by the root (through the root's published field of that
// name, or else by class name from the registry), sets parents, properties and events, and then calls
// Loaded on every component read, the root last.
void ReadComponentRes(TComponent &root, std::string_view text);
void ReadComponentRes(TComponent &root, const DfmObject &description);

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

// The stored description of a class compiled into the executable (":/forms/<class>.dfm", or the form
// resource whose root object is of that class), or nothing.
std::optional<std::string> FindFormResource(std::string_view className);

}  // namespace vcl
