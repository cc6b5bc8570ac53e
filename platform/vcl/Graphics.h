// Colours, fonts and pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Classes.h"

class QImage;  // the picture's pixels, behind the framework

namespace vcl {

// A colour: 0x00BBGGRR, or a system colour (the high byte 0xFF and the system colour's index).
using TColor = std::int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// The colour of a name as the description writes it ("clBtnFace"), or nothing.
std::optional<TColor> IdentToColor(std::string_view name);
// A colour as the description takes it: a colour name or an integer.
bool ReadColor(const DfmValue &value, TColor &out);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = Set<TFontStyle>;

constexpr int ANSI_CHARSET = 0;
constexpr int DEFAULT_CHARSET = 1;

// The pixels per inch at which forms are designed; positions and sizes are these pixels.
constexpr int DesignPixelsPerInch = 96;

// A font. Size is in points, Height in pixels (negative: the character height without the internal
// leading, as the description writes it); setting one sets the other. A font whose face is not installed
// falls back to a similar one of the system, keeping its size.
class TFont : public TObject {
 public:
  TFont();

  Property<std::string> Name;
  Property<int> Size;
  Property<int> Height;
  Property<TFontStyles> Style;
  Property<TColor> Color;
  Property<int> Charset;

  void Assign(const TFont &other);
  bool operator==(const TFont &other) const;

  // Called after every change.
  std::function<void()> OnChange;

 private:
  void Changed();

  std::string name_ = "MS Sans Serif";
  int height_ = -11;  // 8 pt at 96 pixels per inch
  TFontStyles style_;
  TColor color_ = clWindowText;
  int charset_ = DEFAULT_CHARSET;
};

class EInvalidGraphic : public com::Exception {
 public:
  using Exception::Exception;
};

// A picture: a bitmap read from a BMP file's bytes (palette images included).
class TPicture : public TObject {
 public:
  TPicture();
  ~TPicture() override;

  // Reads a BMP file (or the stored form "TBitmap" + size + file that descriptions carry). Bad data raises
  // EInvalidGraphic and leaves the picture as it was.
  void LoadFromData(std::span<const std::uint8_t> data);
  void LoadFromFile(const std::string &path);
  void Clear();

  bool Empty() const;
  int Width() const;
  int Height() const;
  // The colour of a pixel as 0x00RRGGBB (for tests), or -1 outside the picture.
  std::int64_t PixelRgb(int x, int y) const;
  // The number of palette entries (0 for a picture without a palette).
  int PaletteSize() const;

  const QImage &Image() const;
  std::function<void()> OnChange;

 private:
  // Reads a BMP file's bytes into the picture's pixels (qt/Graphics.cpp).
  void DecodeBitmap(std::span<const std::uint8_t> data);

  std::unique_ptr<QImage> image_;
};

}  // namespace vcl
