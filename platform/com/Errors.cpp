#include "platform/com/Errors.h"

namespace com {

void OleCheck(HRESULT hr) {
  if (Failed(hr)) throw EOleSysError(ResultText(hr), hr);
}

}  // namespace com
