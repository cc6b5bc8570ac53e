// The automation string: an owned UTF-16 text. A null string and the empty text are the same value.
#pragma once

#include <string>
#include <string_view>

namespace com {

class WideString {
 public:
  WideString() = default;
  explicit WideString(std::u16string text) : text_(std::move(text)) {}
  explicit WideString(std::u16string_view text) : text_(text) {}
  explicit WideString(const char16_t *text) : text_(text ? text : u"") {}

  static WideString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;

  const std::u16string &Text() const { return text_; }
  bool IsEmpty() const { return text_.empty(); }
  std::size_t Length() const { return text_.size(); }

  friend bool operator==(const WideString &, const WideString &) = default;

 private:
  std::u16string text_;
};

// Conversions between the encodings that cross the automation boundary. Invalid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows-1252, the single-byte code page of texts written into caller buffers. Characters that the code
// page cannot hold become '?'; the five unassigned bytes map to the C1 controls of the same value.
std::string Cp1252ToUtf8(std::string_view bytes);
std::string Utf8ToCp1252(std::string_view utf8);
char16_t Cp1252ToUtf16(unsigned char byte);

// The one UTF-8 and hexadecimal codec of the tree.
// Decodes the well-formed UTF-8 sequence at text[i] into cp and moves i past it; false (i unchanged) for a
// malformed, overlong or surrogate sequence, or one cut short.
bool DecodeUtf8(std::string_view text, std::size_t &i, char32_t &cp);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string &out, char32_t cp);
// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);

}  // namespace com
