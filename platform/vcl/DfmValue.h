// One property value of a stored form description, as the form reader hands it to a component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcl {

struct DfmValue {
  enum class Kind { Integer, Float, String, Identifier, Set, Binary, List };

  Kind kind = Kind::Integer;
  std::int64_t integer = 0;         // Integer
  double real = 0;                  // Float
  std::string text;                 // String (UTF-8) and Identifier
  std::vector<std::string> items;   // Set: the identifiers between the brackets
  std::vector<std::uint8_t> bytes;  // Binary
  std::vector<DfmValue> list;       // List: the values between the parentheses
  int line = 0;                     // where the value starts in the description
  int column = 0;

  // Typed reads; each answers false when the value is of another kind or out of range.
  bool AsInt(int &out) const;
  bool AsBool(bool &out) const;  // the identifiers True and False (any letter case)
  bool AsString(std::string &out) const;
  bool AsIdent(std::string &out) const;
  bool AsStringList(std::vector<std::string> &out) const;  // a List of strings

  // A short description for error messages: "integer", "string", "identifier True" ...
  std::string Describe() const;
};

}  // namespace vcl
