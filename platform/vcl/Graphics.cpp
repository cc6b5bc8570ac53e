/*
 * Turns colour names and numbers from a form description into TColor values, keeps a font's fields
 * behind properties that report changes, and unwraps stored picture data. ReadColor sends
 * identifiers through IdentToColor, which searches one fixed table. In TFont, Size has no field of
 * its own: it is computed from the pixel height and written back through Height. Property setters
 * and Assign compare first and then call Changed, so OnChange runs after a real difference only.
 * TPicture::LoadFromData checks and strips the wrapper before DecodeBitmap sees the bytes.
 */
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace vcl {

namespace {

struct NamedColor {
  std::string_view name;
  TColor color;
};

// The size must follow the list: too many entries do not compile, while a larger size would append
// nameless entries with colour 0. Two names may share a value, as clSilver and clLtGray do.
constexpr std::array<NamedColor, 38> kColors = {{
    {"clScrollBar", clScrollBar},
    {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption},
    {"clInactiveCaption", clInactiveCaption},
    {"clMenu", clMenu},
    {"clWindow", clWindow},
    {"clWindowFrame", clWindowFrame},
    {"clMenuText", clMenuText},
    {"clWindowText", clWindowText},
    {"clCaptionText", clCaptionText},
    {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText},
    {"clBtnFace", clBtnFace},
    {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText},
    {"clBtnText", clBtnText},
    {"clBtnHighlight", clBtnHighlight},
    {"clInfoText", clInfoText},
    {"clInfoBk", clInfoBk},
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clLtGray", clSilver},
}};

// a * b / c rounded to the nearest, as the framework scales sizes.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits so that it cannot overflow before the division. c must be
  // positive.
  const long long p = static_cast<long long>(a) * b;
  const long long half = c / 2;
  // Division truncates toward zero, so a negative product is rounded by its magnitude and negated
  // again. For -11 * 72 / 96 the product is -792, (792 + 48) / 96 is 8, and the result is -8.
  return static_cast<int>(p >= 0 ? (p + half) / c : -((-p + half) / c));
}

}  // namespace

std::optional<TColor> IdentToColor(std::string_view name) {
  for (const NamedColor &c : kColors) {
    if (SameText(c.name, name)) return c.color;
  }
  return std::nullopt;
}

bool ReadColor(const DfmValue &value, TColor &out) {
  if (value.kind == DfmValue::Kind::Identifier) {
    auto c = IdentToColor(value.text);
    // An unknown name leaves out as it was, as does a value of any other kind.
    if (!c) return false;
    out = *c;
    return true;
  }
  // The range spans both the signed and the unsigned 32-bit spelling of a colour. 4278190095
  // (0xFF00000F) and -16777201 have the same bits, so both become clBtnFace.
  if (value.kind == DfmValue::Kind::Integer && value.integer >= INT32_MIN && value.integer <= UINT32_MAX) {
    out = static_cast<TColor>(static_cast<std::uint32_t>(value.integer));
    return true;
  }
  return false;
}

// ---- TFont

TFont::TFont()
    : Name([this] { return name_; },
           [this](const std::string &v) {
             // Writing the present value is no change and must not reach OnChange; the other
             // setters follow the same rule.
             if (v == name_) return;
             name_ = v;
             Changed();
           }),
      Size([this] { return -MulDiv(height_, 72, DesignPixelsPerInch); },
           [this](const int &v) { Height = -MulDiv(v, DesignPixelsPerInch, 72); }),
      Height([this] { return height_; },
             [this](const int &v) {
               // Size is written through this setter too, so it needs no comparison or
               // notification of its own. Size 8 gives -(804 / 72) = -11. Several heights can read
               // as one size: -14 and -15 both read as 11, and writing 11 back stores -15.
               if (v == height_) return;
               height_ = v;
               Changed();
             }),
      Style([this] { return style_; },
            [this](const TFontStyles &v) {
              if (v == style_) return;
              style_ = v;
              Changed();
            }),
      Color([this] { return color_; },
            [this](const TColor &v) {
              if (v == color_) return;
              color_ = v;
              Changed();
            }),
      Charset([this] { return charset_; },
              [this](const int &v) {
                if (v == charset_) return;
                charset_ = v;
                Changed();
              }) {}

void TFont::Assign(const TFont &other) {
  if (&other == this || other == *this) return;
  // The fields are written directly rather than through the properties, so listeners get one
  // notification, with the whole font in place, instead of one for each field. OnChange itself is
  // not copied.
  name_ = other.name_;
  height_ = other.height_;
  style_ = other.style_;
  color_ = other.color_;
  charset_ = other.charset_;
  Changed();
}

bool TFont::operator==(const TFont &o) const {
  return name_ == o.name_ && height_ == o.height_ && style_ == o.style_ && color_ == o.color_ &&
         charset_ == o.charset_;
}

void TFont::Changed() {
  if (OnChange) OnChange();
}

// ---- TPicture

void TPicture::LoadFromData(std::span<const std::uint8_t> data) {
  // The stored form starts with the graphic's class name ("TBitmap", length first) and, for a bitmap,
  // the size of the file that follows.
  if (!data.empty() && data[0] > 0 && data[0] < 64 && data.size() > data[0] && data[1] == 'T') {
    // A plain BMP starts with 'B', which is 66, so the limit of 64 on the length byte keeps it out
    // of this branch. A wrapped bitmap has 12 bytes ahead of the file: the length 7, seven letters
    // and a four-byte size.
    const std::size_t n = data[0];
    const std::string cls(reinterpret_cast<const char *>(data.data() + 1), n);
    if (cls != "TBitmap") throw EInvalidGraphic("Unsupported picture class " + cls);
    data = data.subspan(1 + n);
    if (data.size() < 4) throw EInvalidGraphic("Bitmap data is truncated");
    // The size is stored low byte first: 36 04 00 00 in hexadecimal is 0x436, or 1078 bytes.
    const std::uint32_t size =
        static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
        (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    data = data.subspan(4);
    if (size > data.size()) throw EInvalidGraphic("Bitmap data is truncated");
    // Bytes after the stated size are cut off, so the decoder sees exactly the embedded file.
    data = data.first(size);
  }
  // Both forms pass this check, including a wrapped file of size 0. Failing here, before
  // DecodeBitmap, leaves the present image untouched.
  if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");

  DecodeBitmap(data);
}

}  // namespace vcl
