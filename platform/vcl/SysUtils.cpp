/*
 * Converts integers, times and texts into one another and compares names without regard to case.
 * StrToInt, TryStrToInt and StrToIntDef share one parser, ParseInt, and differ only in how they
 * report a bad text. The time functions first break a WallTime into local calendar fields and
 * milliseconds with LocalTm, then build text from numbers or through strftime. Locale-dependent
 * parts follow the process's LC_TIME setting, so they show the C locale's forms until setlocale
 * has run, as TApplication::Initialize does.
 */
#include "platform/vcl/SysUtils.h"

#include <langinfo.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/timing/Clock.h"

namespace vcl {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The framework's conversion of a text to a 32-bit integer (the rules are in the header).
bool ParseInt(std::string_view s, int &out) {
  // The steps run in a fixed order: blanks, one sign, one hexadecimal prefix, digits. A NUL ends
  // the blanks and then fails as a digit. On failure out keeps its earlier value.
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && s[i] != '\0' && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;  // no digits at all

  std::uint32_t v = 0;
  if (hex) {
    // Up to 32 bits; the bit pattern is the value ("$FFFFFFFF" is -1).
    for (; i < n; ++i) {
      const int d = HexDigit(s[i]);
      // A value above 0x0FFFFFFF already fills eight hexadecimal digits, so one more would push
      // the top digit out of 32 bits. Leading zeros don't count towards the limit.
      if (d < 0 || v > 0x0FFFFFFFu) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    // The minus negates modulo 2^32: "-$1" becomes 0xFFFFFFFF, which is -1, and "-$FFFFFFFF"
    // becomes 1.
    out = static_cast<int>(negative ? 0u - v : v);
    return true;
  }
  for (; i < n; ++i) {
    // 214748364 is 2^31 / 10 rounded down. From there one more digit gives at most 2147483649,
    // which still fits the unsigned v, so the exact limit can wait until the sign is applied
    // below.
    if (s[i] < '0' || s[i] > '9' || v > 214748364u) return false;
    v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  }
  if (negative) {
    // The negative range reaches one further: "-2147483648" passes here, while "2147483648" fails
    // in the other branch. Subtracting in unsigned arithmetic avoids the signed overflow that
    // negating this value would cause.
    if (v > 2147483648u) return false;
    out = static_cast<int>(0u - v);
  } else {
    if (v > 2147483647u) return false;
    out = static_cast<int>(v);
  }
  return true;
}

// Splits a time into local calendar fields and milliseconds from 0 to 999. Division truncates
// towards zero, so a time before the epoch needs a correction: -1 ms first gives second 0 and -1
// ms, then second -1 and 999 ms.
std::tm LocalTm(WallTime t, int &millis) {
  const auto since = t.time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// strftime returns 0 when the text and its terminator don't fit the buffer, so a result longer
// than 255 bytes comes out empty.
std::string StrFTime(const char *fmt, const std::tm &tm) {
  char buf[256];
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// Whether a strftime format shows only a time of day, seconds included.
bool IsTimeOnlyFormat(const char *fmt) {
  bool seconds = false;
  for (const char *p = fmt; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    // Flags, a width and the E and O modifiers don't change which field is shown, so "%-I" is
    // judged as "%I" and "%OS" as "%S".
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' || *p == 'E' || *p == 'O' ||
           std::isdigit(static_cast<unsigned char>(*p))) {
      ++p;
    }
    switch (*p) {
      case 'S':
      case 'T':
      case 'r':
        seconds = true;
        break;
      case 'H':
      case 'I':
      case 'k':
      case 'l':
      case 'M':
      case 'p':
      case 'P':
      case 'R':
      case 'n':
      case 't':
      case '%':
        break;
      default:
        // A lone '%' at the end also lands here, on the terminator, so the loop never steps past
        // the end of the format.
        return false;  // a date, a zone, or something unknown
    }
  }
  return seconds;
}

// Returns a copy because a later nl_langinfo or setlocale call may overwrite the text it points
// to. "%H:%M" also gives way to the default, as it shows no seconds.
std::string LongTimeFormat() {
  const char *fmt = nl_langinfo(T_FMT);
  if (!fmt || !*fmt || !IsTimeOnlyFormat(fmt)) return "%H:%M:%S";
  return fmt;
}

// Pads with zeros on the left and never cuts: 7 with two digits is "07", 123 stays "123".
std::string Number(int value, int digits) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
  return s;
}

// The position must not lie beyond the end of s, because the remaining length is computed unsigned
// and would wrap.
bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[at + i])) !=
        std::tolower(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

// Whether an hour at this point of a format shows on the 12-hour clock: an am/pm token follows before
// the next hour token.
bool TwelveHourClock(std::string_view fmt, std::size_t from) {
  // The first unquoted 'a' or 'h' decides. In "hh:nn am/pm" the search from the first ':' meets
  // "am/pm" and gives true; in "hh:nn hh am/pm" the second hour token ends it with false. Quoted
  // text is skipped, so the letters of a literal word don't count.
  bool quoted = false;
  char quote = 0;
  for (std::size_t i = from; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (quoted) {
      if (c == quote) quoted = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      quoted = true;
      quote = c;
    } else if (c == 'a' || c == 'A') {
      return StartsWithNoCase(fmt, i, "am/pm") || StartsWithNoCase(fmt, i, "a/p") ||
             StartsWithNoCase(fmt, i, "ampm");
    } else if (c == 'h' || c == 'H') {
      return false;
    }
  }
  return false;
}

}  // namespace

int StrToInt(const std::string &S) {
  int v = 0;
  if (!ParseInt(S, v)) throw EConvertError("'" + S + "' is not a valid integer value");
  return v;
}

bool TryStrToInt(const std::string &S, int &Value) {
  return ParseInt(S, Value);
}

int StrToIntDef(const std::string &S, int Default) {
  int v = 0;
  return ParseInt(S, v) ? v : Default;
}

std::string IntToStr(int Value) {
  return std::to_string(Value);
}
std::string IntToStr(std::int64_t Value) {
  return std::to_string(Value);
}

WallTime Now() {
  return timing::CurrentClock().WallNow();
}

std::string TimeToStr() {
  return TimeToStr(Now());
}

std::string TimeToStr(WallTime t) {
  int ms = 0;
  const std::tm tm = LocalTm(t, ms);
  return StrFTime(LongTimeFormat().c_str(), tm);
}

// Walks the format one token at a time, a token being a run of the same letter in either case.
// Each branch appends its text, and count says how far to move on.
std::string FormatDateTime(const std::string &fmtText, WallTime t) {
  int ms = 0;
  const std::tm tm = LocalTm(t, ms);
  const std::string_view fmt = fmtText;
  std::string out;
  char lastToken = 0;  // the last letter seen, upper case
  std::size_t i = 0;
  while (i < fmt.size()) {
    const char c = fmt[i];
    if (c == '\'' || c == '"') {
      // Quotes are dropped and their content is copied as it stands. A quote without its partner
      // takes the rest of the format.
      const std::size_t end = fmt.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? fmt.size() : end;
      out.append(fmt.substr(i + 1, stop - i - 1));
      i = stop == fmt.size() ? stop : stop + 1;
      continue;
    }
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t count = 1;
    if (letter) {
      while (i + count < fmt.size() && std::toupper(static_cast<unsigned char>(fmt[i + count])) == token)
        ++count;
      // Only letters update lastToken, so the ':' in "hh:mm" doesn't hide the hour and mm means
      // minutes. Those minutes are recorded as 'N', so in "hh:mm dd/mm" the second mm is the month
      // again.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    switch (letter ? token : c) {
      case 'Y':
        out += count <= 2 ? Number((tm.tm_year + 1900) % 100, 2) : Number(tm.tm_year + 1900, 4);
        break;
      case 'M':
        if (count == 1) {
          out += std::to_string(tm.tm_mon + 1);
        } else if (count == 2) {
          out += Number(tm.tm_mon + 1, 2);
        } else {
          out += StrFTime(count == 3 ? "%b" : "%B", tm);
        }
        break;
      case 'D':
        if (count == 1) {
          out += std::to_string(tm.tm_mday);
        } else if (count == 2) {
          out += Number(tm.tm_mday, 2);
        } else if (count == 3) {
          out += StrFTime("%a", tm);
        } else if (count == 4) {
          out += StrFTime("%A", tm);
        } else if (count == 5) {
          out += StrFTime(nl_langinfo(D_FMT), tm);
        } else {
          out += StrFTime("%A, %d %B %Y", tm);
        }
        break;
      case 'H': {
        int hour = tm.tm_hour;
        if (TwelveHourClock(fmt, i + count)) {
          // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        out += count == 1 ? std::to_string(hour) : Number(hour, 2);
        break;
      }
      case 'N':
        out += count == 1 ? std::to_string(tm.tm_min) : Number(tm.tm_min, 2);
        break;
      case 'S':
        out += count == 1 ? std::to_string(tm.tm_sec) : Number(tm.tm_sec, 2);
        break;
      case 'Z':
        out += count >= 3 ? Number(ms, 3) : std::to_string(ms);
        break;
      case 'T':
        out += StrFTime(count == 1 ? "%H:%M" : LongTimeFormat().c_str(), tm);
        break;
      case 'C':
        out += StrFTime(nl_langinfo(D_FMT), tm) + " " + StrFTime(LongTimeFormat().c_str(), tm);
        break;
      case 'A':
        // The marker's text is cut from the format itself and so keeps its case: at 14:00 "AM/PM"
        // gives "PM" from offset 3. The run of equal letters is only one long here, so count is
        // set to the whole marker's length; otherwise its remaining letters would be read as
        // tokens.
        if (StartsWithNoCase(fmt, i, "am/pm")) {
          out.append(fmt.substr(tm.tm_hour >= 12 ? i + 3 : i, 2));
          count = 5;
        } else if (StartsWithNoCase(fmt, i, "a/p")) {
          out.append(fmt.substr(tm.tm_hour >= 12 ? i + 2 : i, 1));
          count = 3;
        } else if (StartsWithNoCase(fmt, i, "ampm")) {
          out += StrFTime("%p", tm);
          count = 4;
        } else {
          out.append(fmt.substr(i, count));
        }
        break;
      default:
        // Separators and unknown letters are copied unchanged, in their original case.
        out.append(fmt.substr(i, count));
        break;
    }
    i += count;
  }
  return out;
}

bool SameText(std::string_view S1, std::string_view S2) {
  if (S1.size() != S2.size()) return false;
  for (std::size_t i = 0; i < S1.size(); ++i) {
    const auto a = static_cast<unsigned char>(S1[i]);
    const auto b = static_cast<unsigned char>(S2[i]);
    if (a == b) continue;
    // Only ASCII bytes are folded. Bytes from 0x80 up must be identical, so accented letters in
    // UTF-8 that differ in case don't match, whatever the locale.
    if (a < 0x80 && b < 0x80 && std::tolower(a) == std::tolower(b)) continue;
    return false;
  }
  return true;
}

}  // namespace vcl
