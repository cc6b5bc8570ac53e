// One property value of a stored form description, as the form reader hands it to a component.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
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
  // An identifier among names (an enumeration's values in order): its position.
  bool AsChoice(std::initializer_list<std::string_view> names, int &out) const;
  // A Set of identifiers among names: bit i for the i-th name (as Set<E>::FromBits takes it).
  bool AsSetOf(std::initializer_list<std::string_view> names, std::uint64_t &bits) const;

  // A short description for error messages: "integer", "string", "identifier True" ...
  std::string Describe() const;
};

}  // namespace vcl
