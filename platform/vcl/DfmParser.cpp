#include "platform/vcl/DfmParser.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

#include "platform/com/WideString.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

namespace {

constexpr int kMaxObjectDepth = 64;
constexpr int kMaxListDepth = 16;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    // A byte-order mark may open the file.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  DfmObject ParseFile() {
    SkipSpace();
    DfmObject root = ParseObject(0);
    SkipSpace();
    if (pos_ < s_.size()) Fail("unexpected text after the end of the description");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string &reason) const { Fail(reason, line_, Column()); }
  [[noreturn]] static void Fail(const std::string &reason, int line, int column) {
    throw EReadError(reason, line, column);
  }

  int Column() const {
    // Characters, not bytes, since the start of the line.
    int col = 1;
    for (std::size_t i = lineStart_; i < pos_ && i < s_.size(); ++i) {
      if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++col;
    }
    return col;
  }

  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  void Advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      lineStart_ = pos_ + 1;
    }
    ++pos_;
  }

  void SkipSpace() {
    while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
      Advance();
  }

  std::string Ident() {
    if (AtEnd() || !IsIdentifierStart(Peek())) Fail("a name was expected");
    const std::size_t start = pos_;
    while (!AtEnd() && IsIdentifierChar(Peek())) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string DottedIdent() {
    std::string name = Ident();
    while (Peek() == '.' && IsIdentifierStart(Peek(1))) {
      ++pos_;
      name += '.';
      name += Ident();
    }
    return name;
  }

  bool AtWord(std::string_view word) const {
    if (s_.size() - pos_ < word.size()) return false;
    if (!SameText(s_.substr(pos_, word.size()), word)) return false;
    const std::size_t after = pos_ + word.size();
    return after >= s_.size() || !IsIdentifierChar(s_[after]);
  }

  DfmObject ParseObject(int depth) {
    if (depth >= kMaxObjectDepth) Fail("objects are nested too deeply");
    DfmObject obj;
    obj.line = line_;
    obj.column = Column();
    if (AtWord("object")) {
      pos_ += 6;
    } else if (AtWord("inherited")) {
      pos_ += 9;
    } else if (AtWord("inline")) {
      pos_ += 6;
    } else {
      Fail("'object' was expected");
    }
    SkipInline();
    std::string first = Ident();
    SkipInline();
    if (Peek() == ':') {
      ++pos_;
      SkipInline();
      obj.name = std::move(first);
      obj.className = Ident();
    } else {
      obj.className = std::move(first);
    }
    SkipInline();
    if (Peek() == '[') {
      // An index of an inherited component; it has no meaning here.
      ++pos_;
      SkipInline();
      while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
      SkipInline();
      if (Peek() != ']') Fail("']' was expected");
      ++pos_;
    }
    for (;;) {
      SkipSpace();
      if (AtEnd())
        Fail("'end' was expected for object '" + (obj.name.empty() ? obj.className : obj.name) + "'");
      if (AtWord("end")) {
        pos_ += 3;
        return obj;
      }
      if (AtWord("object") || AtWord("inherited") || AtWord("inline")) {
        obj.children.push_back(ParseObject(depth + 1));
        continue;
      }
      DfmProperty prop;
      prop.line = line_;
      prop.column = Column();
      if (!IsIdentifierStart(Peek())) Fail("a property name was expected");
      prop.name = DottedIdent();
      SkipInline();
      if (Peek() != '=') Fail("'=' was expected after '" + prop.name + "'");
      ++pos_;
      SkipInline();
      prop.value = ParseValue(0);
      obj.properties.push_back(std::move(prop));
    }
  }

  void SkipInline() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++pos_;
  }

  DfmValue ParseValue(int depth) {
    if (depth >= kMaxListDepth) Fail("lists are nested too deeply");
    DfmValue v;
    v.line = line_;
    v.column = Column();
    const char c = Peek();
    if (AtEnd() || c == '\n' || c == '\r') Fail("a value was expected");
    if (c == '\'' || c == '#') {
      v.kind = DfmValue::Kind::String;
      v.text = ParseString();
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '$') {
      ParseNumber(v);
    } else if (c == '[') {
      ParseSet(v);
    } else if (c == '{') {
      ParseBinary(v);
    } else if (c == '(') {
      ++pos_;
      v.kind = DfmValue::Kind::List;
      for (;;) {
        SkipSpace();
        if (AtEnd()) Fail("')' was expected");
        if (Peek() == ')') {
          ++pos_;
          break;
        }
        v.list.push_back(ParseValue(depth + 1));
      }
    } else if (c == '<') {
      Fail("collections are not supported");
    } else if (IsIdentifierStart(c)) {
      v.kind = DfmValue::Kind::Identifier;
      v.text = DottedIdent();
    } else {
      Fail(std::string("unexpected character '") +
           (static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "?") + "'");
    }
    return v;
  }

  std::string ParseString() {
    std::string out;
    for (;;) {
      if (Peek() == '\'') {
        ++pos_;
        for (;;) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail("the string is not closed on its line");
          if (Peek() == '\'') {
            if (Peek(1) == '\'') {
              out += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          const std::size_t start = pos_;
          char32_t cp = 0;
          if (!com::DecodeUtf8(s_, pos_, cp)) Fail("the string is not valid UTF-8");
          out.append(s_.substr(start, pos_ - start));
        }
      } else if (Peek() == '#') {
        const int line = line_;
        const int column = Column();
        ++pos_;
        char32_t cp = ParseCharCode(line, column);
        if (cp >= 0xD800 && cp <= 0xDBFF && Peek() == '#') {
          // A UTF-16 pair written as two codes.
          const std::size_t save = pos_;
          ++pos_;
          const char32_t low = ParseCharCode(line, column);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            pos_ = save;
          }
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          Fail("the character code is not a Unicode character", line, column);
        }
        com::AppendUtf8(out, cp);
      } else {
        // Parts may be joined with '+', also across lines.
        const std::size_t savePos = pos_;
        const int saveLine = line_;
        const std::size_t saveLineStart = lineStart_;
        SkipSpace();
        if (Peek() == '+') {
          ++pos_;
          SkipSpace();
          if (Peek() == '\'' || Peek() == '#') continue;
          Fail("a string was expected after '+'");
        }
        pos_ = savePos;
        line_ = saveLine;
        lineStart_ = saveLineStart;
        return out;
      }
    }
  }

  char32_t ParseCharCode(int line, int column) {
    std::uint32_t v = 0;
    bool any = false;
    if (Peek() == '$') {
      ++pos_;
      while (com::HexDigitValue(Peek()) >= 0) {
        v = v * 16 + static_cast<std::uint32_t>(com::HexDigitValue(Peek()));
        if (v > 0x10FFFF) Fail("the character code is too large", line, column);
        ++pos_;
        any = true;
      }
    } else {
      while (std::isdigit(static_cast<unsigned char>(Peek()))) {
        v = v * 10 + static_cast<std::uint32_t>(Peek() - '0');
        if (v > 0x10FFFF) Fail("the character code is too large", line, column);
        ++pos_;
        any = true;
      }
    }
    if (!any) Fail("a character code was expected after '#'", line, column);
    return v;
  }

  void ParseNumber(DfmValue &v) {
    const std::size_t start = pos_;
    const int line = line_;
    const int column = Column();
    auto fail = [&](const std::string &reason) { Fail(reason, line, column); };
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') {
      negative = Peek() == '-';
      ++pos_;
    }
    if (Peek() == '$') {
      ++pos_;
      std::uint64_t value = 0;
      bool any = false;
      while (com::HexDigitValue(Peek()) >= 0) {
        const int digit = com::HexDigitValue(Peek());
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) fail("the number is too large");
        value = value * 16 + static_cast<std::uint64_t>(digit);
        ++pos_;
        any = true;
      }
      if (!any) Fail("hexadecimal digits were expected after '$'");
      v.kind = DfmValue::Kind::Integer;
      v.integer = static_cast<std::int64_t>(negative ? 0 - value : value);
      EndOfNumber();
      return;
    }
    if (!std::isdigit(static_cast<unsigned char>(Peek()))) Fail("a number was expected");
    while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    bool isFloat = false;
    if (Peek() == '.' && std::isdigit(static_cast<unsigned char>(Peek(1)))) {
      isFloat = true;
      ++pos_;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    }
    if ((Peek() == 'e' || Peek() == 'E') &&
        (std::isdigit(static_cast<unsigned char>(Peek(1))) ||
         ((Peek(1) == '-' || Peek(1) == '+') && std::isdigit(static_cast<unsigned char>(Peek(2)))))) {
      isFloat = true;
      pos_ += 2;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
    }
    const std::string text(s_.substr(start, pos_ - start));
    if (isFloat) {
      // The description's decimal point is '.', whatever the user's locale says.
      v.kind = DfmValue::Kind::Float;
      const char *first = text.data() + (text[0] == '+' ? 1 : 0);
      const auto [end, ec] = std::from_chars(first, text.data() + text.size(), v.real);
      if (ec != std::errc() || end != text.data() + text.size()) fail("the number is out of range");
    } else {
      v.kind = DfmValue::Kind::Integer;
      std::uint64_t value = 0;
      for (char d : text) {
        if (d == '-' || d == '+') continue;
        const auto digit = static_cast<std::uint64_t>(d - '0');
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) {
          fail("the number is too large");
        }
        value = value * 10 + digit;
      }
      v.integer = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    }
    EndOfNumber();
  }

  void EndOfNumber() {
    if (IsIdentifierChar(Peek()) || Peek() == '.') Fail("unexpected character after the number");
  }

  void ParseSet(DfmValue &v) {
    v.kind = DfmValue::Kind::Set;
    ++pos_;
    SkipInline();
    if (Peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipInline();
      if (IsIdentifierStart(Peek())) {
        v.items.push_back(Ident());
      } else if (std::isdigit(static_cast<unsigned char>(Peek()))) {
        const std::size_t start = pos_;
        while (std::isdigit(static_cast<unsigned char>(Peek()))) ++pos_;
        v.items.emplace_back(s_.substr(start, pos_ - start));
      } else {
        Fail("a set element was expected");
      }
      SkipInline();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return;
      }
      Fail("',' or ']' was expected in the set");
    }
  }

  void ParseBinary(DfmValue &v) {
    v.kind = DfmValue::Kind::Binary;
    ++pos_;
    int high = -1;
    for (;;) {
      if (AtEnd()) Fail("'}' was expected");
      const char c = Peek();
      if (c == '}') {
        if (high >= 0) Fail("the binary data has an odd number of hexadecimal digits");
        ++pos_;
        return;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Advance();
        continue;
      }
      const int d = com::HexDigitValue(c);
      if (d < 0) Fail("a hexadecimal digit was expected in the binary data");
      if (high < 0) {
        high = d;
      } else {
        v.bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
        high = -1;
      }
      ++pos_;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::size_t lineStart_ = 0;
};

}  // namespace

bool IsIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

EReadError::EReadError(const std::string &message, int line, int column)
    : Exception("Error reading form description at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": " + message),
      Line(line),
      Column(column),
      Reason(message) {}

DfmObject ParseDfm(std::string_view text) {
  return Parser(text).ParseFile();
}

}  // namespace vcl
