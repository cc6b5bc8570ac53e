/*
 * Answers typed questions about a parsed value. Each read checks the kind first and refuses rather
 * than converts, so a Float is not taken for an integer. The output is written only on success,
 * which lets a caller pass a live field such as AutoScroll and keep its default on failure.
 */
#include "platform/vcl/DfmValue.h"
#include "platform/vcl/SysUtils.h"

#include <cctype>
#include <limits>

namespace vcl {

namespace {

bool IsIdent(const DfmValue &v, std::string_view word) {
  return v.kind == DfmValue::Kind::Identifier && SameText(v.text, word);
}

}  // namespace

bool DfmValue::AsInt(int &out) const {
  if (kind != Kind::Integer) return false;
  // The value is held in 64 bits, so 3000000000 is refused here instead of being narrowed to a
  // wrong int.
  if (integer < std::numeric_limits<int>::min() || integer > std::numeric_limits<int>::max()) return false;
  out = static_cast<int>(integer);
  return true;
}

bool DfmValue::AsBool(bool &out) const {
  if (IsIdent(*this, "True")) {
    out = true;
    return true;
  }
  if (IsIdent(*this, "False")) {
    out = false;
    return true;
  }
  return false;
}

bool DfmValue::AsString(std::string &out) const {
  if (kind != Kind::String) return false;
  out = text;
  return true;
}

bool DfmValue::AsIdent(std::string &out) const {
  if (kind != Kind::Identifier) return false;
  out = text;
  return true;
}

namespace {

// Compares with exact letter case, unlike IsIdent. The position becomes an enumeration value or a
// bit number, so the order of names matters.
int IndexOf(std::string_view id, std::initializer_list<std::string_view> names) {
  int i = 0;
  for (std::string_view n : names) {
    if (id == n) return i;
    ++i;
  }
  return -1;
}

}  // namespace

bool DfmValue::AsChoice(std::initializer_list<std::string_view> names, int &out) const {
  if (kind != Kind::Identifier) return false;
  const int i = IndexOf(text, names);
  if (i < 0) return false;
  out = i;
  return true;
}

bool DfmValue::AsSetOf(std::initializer_list<std::string_view> names, std::uint64_t &bits) const {
  if (kind != Kind::Set) return false;
  // With names {biSystemMenu, biMinimize, biMaximize}, the items biSystemMenu and biMaximize give
  // 1 | 4 = 5. An empty set succeeds with 0, a repeated item changes nothing, and one unknown item
  // refuses the whole set.
  std::uint64_t set = 0;
  for (const std::string &item : items) {
    const int i = IndexOf(item, names);
    if (i < 0) return false;
    set |= std::uint64_t{1} << i;
  }
  bits = set;
  return true;
}

bool DfmValue::AsStringList(std::vector<std::string> &out) const {
  if (kind != Kind::List) return false;
  // Collected apart, so a non-string found halfway leaves out as it was.
  std::vector<std::string> strings;
  for (const DfmValue &v : list) {
    if (v.kind != Kind::String) return false;
    strings.push_back(v.text);
  }
  out = std::move(strings);
  return true;
}

std::string DfmValue::Describe() const {
  switch (kind) {
    case Kind::Integer:
      return "integer " + std::to_string(integer);
    case Kind::Float:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Identifier:
      return "identifier " + text;
    case Kind::Set:
      return "set";
    case Kind::Binary:
      return "binary data";
    case Kind::List:
      return "list";
  }
  return "value";
}

}  // namespace vcl
