#include "platform/vcl/FormReader.h"
#include "platform/vcl/SysUtils.h"

#include <QDirIterator>
#include <QFile>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>

#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

namespace {

constexpr int kMaxObjectDepth = 64;
constexpr int kMaxListDepth = 16;

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

void AppendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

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
    if (AtEnd() || !IsIdentStart(Peek())) Fail("a name was expected");
    const std::size_t start = pos_;
    while (!AtEnd() && IsIdentChar(Peek())) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string DottedIdent() {
    std::string name = Ident();
    while (Peek() == '.' && IsIdentStart(Peek(1))) {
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
    return after >= s_.size() || !IsIdentChar(s_[after]);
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
      if (!IsIdentStart(Peek())) Fail("a property name was expected");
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
    } else if (IsIdentStart(c)) {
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
          const std::size_t n = Utf8Length(s_, pos_);
          if (n == 0) Fail("the string is not valid UTF-8");
          out.append(s_.substr(pos_, n));
          pos_ += n;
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
        AppendUtf8(out, cp);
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
      while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
        const char d = Peek();
        v = v * 16 + static_cast<std::uint32_t>(
                         std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10);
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
      while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
        const char d = Peek();
        const int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10;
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
    if (IsIdentChar(Peek()) || Peek() == '.') Fail("unexpected character after the number");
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
      if (IsIdentStart(Peek())) {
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
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        Fail("a hexadecimal digit was expected in the binary data");
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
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

// ---- the class registry

struct ClassRegistry {
  std::map<std::string, ComponentFactory, std::less<>> factories;  // by lower-case name
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

ClassRegistry &Classes() {
  static ClassRegistry registry = [] {
    ClassRegistry r;
    auto add = [&r](std::string_view name, ComponentFactory f) { r.factories[Lower(name)] = std::move(f); };
    add("TGroupBox", [](TComponent *o) -> TComponent * { return new TGroupBox(o); });
    add("TButton", [](TComponent *o) -> TComponent * { return new TButton(o); });
    add("TLabel", [](TComponent *o) -> TComponent * { return new TLabel(o); });
    add("TEdit", [](TComponent *o) -> TComponent * { return new TEdit(o); });
    add("TCheckBox", [](TComponent *o) -> TComponent * { return new TCheckBox(o); });
    add("TMemo", [](TComponent *o) -> TComponent * { return new TMemo(o); });
    add("TImage", [](TComponent *o) -> TComponent * { return new TImage(o); });
    add("TTimer", [](TComponent *o) -> TComponent * { return new TTimer(o); });
    return r;
  }();
  return registry;
}

const ComponentFactory *FindFactory(std::string_view className) {
  ClassRegistry &r = Classes();
  auto it = r.factories.find(Lower(className));
  return it == r.factories.end() ? nullptr : &it->second;
}

// ---- reading a description into components

class Loader {
 public:
  Loader(TComponent &root, const PublishedTable &table) : root_(root), table_(table) {}

  void Read(const DfmObject &d) {
    const std::string rootClass = root_.ClassName();
    if (!SameText(d.className, rootClass)) {
      throw EReadError("the description is of class " + d.className + ", not of " + rootClass, d.line,
                       d.column);
    }
    if (!d.name.empty()) root_.Name = d.name;
    root_.SetLoadingState(true);
    try {
      ApplyProperties(root_, d);
      for (const DfmObject &child : d.children) ReadChild(child, root_);
    } catch (...) {
      EndLoading();
      throw;
    }
    for (TComponent *c : read_) c->SetLoadingState(false);
    root_.SetLoadingState(false);
    for (TComponent *c : read_) c->Loaded();
    root_.Loaded();
  }

 private:
  void EndLoading() {
    for (TComponent *c : read_) {
      c->SetLoadingState(false);
      c->TComponent::Loaded();
    }
    root_.SetLoadingState(false);
    root_.TComponent::Loaded();
  }

  static std::string Describe(const TComponent &c) {
    return "'" + (c.Name.empty() ? std::string("(unnamed)") : c.Name) + "' (" + c.ClassName() + ")";
  }

  void ReadChild(const DfmObject &o, TComponent &parent) {
    if (!o.name.empty() && root_.FindComponent(o.name)) {
      throw EReadError("a component named " + o.name + " already exists", o.line, o.column);
    }
    const PublishedTable::FieldEntry *field = o.name.empty() ? nullptr : table_.FindField(o.name);
    TComponent *c = nullptr;
    if (field && SameText(field->className, o.className)) {
      c = field->create(&root_);
    } else {
      const ComponentFactory *factory = FindFactory(o.className);
      if (!factory) throw EReadError("class " + o.className + " not found", o.line, o.column);
      c = (*factory)(&root_);
    }
    if (field && !field->assign(c)) {
      const std::string cls = c->ClassName();
      delete c;
      throw EReadError("the field " + o.name + " is of class " + field->className +
                           ", but the description makes it " + cls,
                       o.line, o.column);
    }
    c->Name = o.name;
    c->SetLoadingState(true);
    read_.push_back(c);
    if (auto *control = dynamic_cast<TControl *>(c)) {
      auto *holder = dynamic_cast<TWinControl *>(&parent);
      if (!holder) {
        throw EReadError("control " + Describe(*c) + " cannot be placed on " + Describe(parent), o.line,
                         o.column);
      }
      control->Parent = holder;
    }
    ApplyProperties(*c, o);
    for (const DfmObject &child : o.children) ReadChild(child, *c);
  }

  void ApplyProperties(TComponent &c, const DfmObject &o) {
    for (const DfmProperty &p : o.properties) {
      if (IsEventName(p.name) && p.value.kind == DfmValue::Kind::Identifier) {
        BindEvent(c, p);
      } else {
        SetProperty(c, p);
      }
    }
  }

  static bool IsEventName(std::string_view name) {
    return name.size() > 2 && name[0] == 'O' && name[1] == 'n' &&
           std::isupper(static_cast<unsigned char>(name[2])) && name.find('.') == std::string_view::npos;
  }

  void BindEvent(TComponent &c, const DfmProperty &p) {
    const std::any *method = table_.FindMethod(p.value.text);
    if (!method) {
      throw EReadError("method " + p.value.text + " for " + Describe(c) + "." + p.name + " not found", p.line,
                       p.column);
    }
    if (c.SetPublishedEvent(p.name, *method)) return;
    // A class that takes an empty value for the event knows the event: the method's type is wrong.
    if (c.SetPublishedEvent(p.name, std::any())) {
      throw EReadError(
          "method " + p.value.text + " does not have the signature of " + Describe(c) + "." + p.name, p.line,
          p.column);
    }
    throw EReadError(Describe(c) + " has no event " + p.name + " that takes method " + p.value.text, p.line,
                     p.column);
  }

  void SetProperty(TComponent &c, const DfmProperty &p) {
    bool ok = false;
    try {
      ok = c.SetPublishedProperty(p.name, p.value);
    } catch (const std::exception &e) {
      throw EReadError(Describe(c) + "." + p.name + ": " + e.what(), p.line, p.column);
    }
    if (!ok) {
      throw EReadError("property " + p.name + " of " + Describe(c) + " does not exist or cannot take the " +
                           p.value.Describe(),
                       p.line, p.column);
    }
  }

  TComponent &root_;
  const PublishedTable &table_;
  std::vector<TComponent *> read_;
};

}  // namespace

EReadError::EReadError(const std::string &message, int line, int column)
    : Exception("Error reading form description at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": " + message),
      Line(line),
      Column(column),
      Reason(message) {}

DfmObject ParseDfm(std::string_view text) {
  return Parser(text).ParseFile();
}

void ReadComponentRes(TComponent &root, std::string_view text) {
  ReadComponentRes(root, ParseDfm(text));
}

void ReadComponentRes(TComponent &root, const DfmObject &description) {
  PublishedTable table;
  root.DefinePublished(table);
  Loader(root, table).Read(description);
}

void RegisterComponentClassFactory(std::string className, ComponentFactory factory) {
  Classes().factories[Lower(className)] = std::move(factory);
}

std::optional<std::string> FindFormResource(std::string_view className) {
  if (className.empty()) return std::nullopt;
  for (char c : className) {
    if (!IsIdentChar(c)) return std::nullopt;
  }
  const QString cls = QString::fromUtf8(className.data(), static_cast<qsizetype>(className.size()));
  QFile direct(QStringLiteral(":/forms/") + cls + QStringLiteral(".dfm"));
  if (direct.open(QIODevice::ReadOnly)) return direct.readAll().toStdString();
  // A description under another name: the class of its root object decides.
  QDirIterator it(QStringLiteral(":/forms"), {QStringLiteral("*.dfm")}, QDir::Files);
  while (it.hasNext()) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const std::string header = file.readLine(512).toStdString();
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::size_t b = colon + 1;
    while (b < header.size() && (header[b] == ' ' || header[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < header.size() && IsIdentChar(header[e])) ++e;
    if (SameText(std::string_view(header).substr(b, e - b), className)) {
      file.seek(0);
      return file.readAll().toStdString();
    }
  }
  return std::nullopt;
}

}  // namespace vcl
