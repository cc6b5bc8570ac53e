#include "platform/com/Types.h"

#include <cstdio>
#include <stdexcept>

#include "platform/com/WideString.h"

namespace com {

std::optional<GUID> ParseGuid(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // Positions of the hyphens in 8-4-4-4-12.
  for (std::size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return std::nullopt;
  }
  std::uint8_t bytes[16];
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    const int hi = HexDigitValue(text[i]);
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

std::string GuidToString(const GUID &g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

GUID MakeGuid(std::string_view text) {
  auto g = ParseGuid(text);
  if (!g) throw std::logic_error("ill-formed GUID constant");
  return *g;
}

const IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
const IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
const IID IID_IConnectionPointContainer = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IConnectionPoint = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IPersistStreamInit = MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");

std::string ResultText(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "The operation completed successfully";
    case E_NOTIMPL:
      return "Not implemented";
    case E_NOINTERFACE:
      return "Interface not supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_FAIL:
      return "Unspecified error";
    case E_UNEXPECTED:
      return "Catastrophic failure";
    case E_INVALIDARG:
      return "The parameter is incorrect";
    case E_OUTOFMEMORY:
      return "Not enough storage is available to complete this operation";
    case DISP_E_MEMBERNOTFOUND:
      return "Member not found";
    case DISP_E_TYPEMISMATCH:
      return "Type mismatch";
    case DISP_E_EXCEPTION:
      return "Exception occurred";
    case DISP_E_BADPARAMCOUNT:
      return "Invalid number of parameters";
    case CLASS_E_CLASSNOTAVAILABLE:
      return "ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case CO_E_NOTINITIALIZED:
      return "CoInitialize has not been called";
    case CONNECT_E_NOCONNECTION:
      return "Connection not found";
    case RPC_E_WRONG_THREAD:
      return "The application called an interface that was marshalled for a different thread";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(hr));
      return buf;
    }
  }
}

}  // namespace com
