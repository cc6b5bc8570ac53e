// The automation variant, for the value types that cross the control's dispatch interface.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/com/WideString.h"

namespace com {

enum VARTYPE : std::uint16_t { VT_EMPTY = 0, VT_I2 = 2, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11 };

// The automation booleans: 0 is false, any other value is true; true is written as -1.
constexpr std::int16_t VARIANT_TRUE = -1;
constexpr std::int16_t VARIANT_FALSE = 0;

class Variant {
 public:
  Variant() = default;  // VT_EMPTY

  static Variant I2(std::int16_t v) { return Variant(VT_I2, v); }
  static Variant I4(std::int32_t v) { return Variant(VT_I4, v); }
  static Variant Bool(std::int16_t raw) { return Variant(VT_BOOL, raw); }
  static Variant Bool(bool v) {
    return Variant(VT_BOOL, static_cast<std::int16_t>(v ? VARIANT_TRUE : VARIANT_FALSE));
  }
  static Variant Bstr(WideString s) {
    Variant v;
    v.vt_ = VT_BSTR;
    v.value_ = std::move(s);
    return v;
  }

  VARTYPE Type() const { return vt_; }
  bool IsEmpty() const { return vt_ == VT_EMPTY; }

  // Exact accessors: the variant must hold that type (a programming error otherwise, raised as
  // std::bad_variant_access).
  std::int16_t AsI2() const { return static_cast<std::int16_t>(std::get<std::int32_t>(value_)); }
  std::int32_t AsI4() const { return std::get<std::int32_t>(value_); }
  std::int16_t AsBoolRaw() const { return static_cast<std::int16_t>(std::get<std::int32_t>(value_)); }
  const WideString &AsBstr() const { return std::get<WideString>(value_); }

  // The value as a 32-bit integer for I2, I4 and BOOL; false for other types.
  bool ToInt32(std::int32_t &out) const;

  friend bool operator==(const Variant &, const Variant &) = default;

  std::string Describe() const;  // for diagnostics and test output

 private:
  Variant(VARTYPE vt, std::int32_t v) : vt_(vt), value_(v) {}

  VARTYPE vt_ = VT_EMPTY;
  std::variant<std::monostate, std::int32_t, WideString> value_;
};

}  // namespace com
