#include "platform/com/Variant.h"

namespace com {

bool Variant::ToInt32(std::int32_t &out) const {
  switch (vt_) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
      out = std::get<std::int32_t>(value_);
      return true;
    default:
      return false;
  }
}

std::string Variant::Describe() const {
  switch (vt_) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_I2:
      return "I2:" + std::to_string(AsI2());
    case VT_I4:
      return "I4:" + std::to_string(AsI4());
    case VT_BOOL:
      return "BOOL:" + std::to_string(AsBoolRaw());
    case VT_BSTR:
      return "BSTR:\"" + AsBstr().ToUtf8() + "\"";
  }
  return "?";
}

}  // namespace com
