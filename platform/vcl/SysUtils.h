// Conversions between numbers, times and their texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/Errors.h"

namespace vcl {

using WallTime = std::chrono::system_clock::time_point;

class EConvertError : public com::Exception {
 public:
  using Exception::Exception;
};

// The framework's integer conversion: optional leading blanks (spaces and control characters), an
// optional '+' or '-', then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Nothing may follow. Decimal values must fit a signed 32-bit integer; hexadecimal ones may use all
// 32 bits and wrap ("$FFFFFFFF" is -1). Anything else raises EConvertError
// "'<S>' is not a valid integer value".
int StrToInt(const std::string &S);
// The same conversion without the error: false for a text that is not a valid integer.
bool TryStrToInt(const std::string &S, int &Value);
int StrToIntDef(const std::string &S, int Default);

std::string IntToStr(int Value);

// Compares two texts with the letters A to Z in either case taken as the same (names, identifiers).
bool SameText(std::string_view S1, std::string_view S2);
std::string IntToStr(std::int64_t Value);

// The current wall time (the process clock's).
WallTime Now();

// The local time of day in the locale's long time format (hours, minutes and seconds; a locale format
// that also shows a date or a zone gives way to "%H:%M:%S").
std::string TimeToStr();
std::string TimeToStr(WallTime t);

// Formats a local time with the framework's tokens: y/yy/yyyy, m/mm/mmm/mmmm (minutes right after an
// h or hh), d/dd/ddd/dddd, h/hh, n/nn, s/ss, z/zzz, t/tt, c, ddddd, am/pm, a/p, ampm, '/' and ':',
// and quoted text ('...' or "...").
std::string FormatDateTime(const std::string &fmt, WallTime t);

}  // namespace vcl
