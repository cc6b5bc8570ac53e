#include "platform/com/Dispatch.h"

namespace com {

HRESULT RaiseDispException(ExcepInfo *info, std::string_view source, std::string_view description,
                           HRESULT scode) {
  if (info) {
    info->wCode = 0;
    info->source = WideString::FromUtf8(source);
    info->description = WideString::FromUtf8(description);
    info->scode = scode;
  }
  return DISP_E_EXCEPTION;
}

}  // namespace com
