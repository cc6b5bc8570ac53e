#include "recorder/Channels.h"

#include "platform/com/WideString.h"

std::string TextoDoBuffer(const quorvelLib_TLB::TTextBuffer &Buffer) {
  std::size_t n = 0;
  while (n < Buffer.size() && Buffer[n] != '\0') ++n;
  return com::Cp1252ToUtf8(std::string_view(Buffer.data(), n));
}
