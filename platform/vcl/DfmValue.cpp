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

bool DfmValue::AsStringList(std::vector<std::string> &out) const {
  if (kind != Kind::List) return false;
  std::vector<std::string> items;
  for (const DfmValue &v : list) {
    if (v.kind != Kind::String) return false;
    items.push_back(v.text);
  }
  out = std::move(items);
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
