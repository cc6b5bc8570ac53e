/*
 * Checks how a picture loads bitmap data and how an image control paints it. MakeBmp builds a
 * small BMP in memory from kPalette and kPixels; the loader tests feed it in plain form, in a
 * stored form with a class name and a size in front, and in damaged forms. ResourceBytes supplies
 * the one bitmap that is not built here, from the Qt resources. The last test puts a picture on a
 * form and reads the colours back from a grab of the widget.
 */
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "VclTestSupport.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FormReader.h"

namespace vcl {
namespace {

// An 8-bit BMP file: the palette's colours (0xRRGGBB) and one palette index per pixel, top row first.
std::vector<std::uint8_t> MakeBmp(int w, int h, const std::vector<std::uint32_t> &palette,
                                  const std::vector<std::uint8_t> &pixels) {
  // BMP rows are padded to a multiple of four bytes: a width of 3 gives (3 + 3) / 4 * 4 = 4, so
  // each row ends with one zero byte.
  const int stride = (w + 3) / 4 * 4;
  const std::uint32_t paletteBytes = 256 * 4;
  // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
  // entries of four bytes, at 1078; the 3 x 2 picture adds two rows of 4 bytes, 1086 in total.
  const std::uint32_t offset = 14 + 40 + paletteBytes;
  const std::uint32_t size = offset + static_cast<std::uint32_t>(stride * h);
  std::vector<std::uint8_t> f;
  auto u16 = [&f](std::uint32_t v) {
    f.push_back(v & 0xFF);
    f.push_back((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  f.push_back('B');
  f.push_back('M');
  u32(size);
  u32(0);
  u32(offset);
  u32(40);
  u32(static_cast<std::uint32_t>(w));
  u32(static_cast<std::uint32_t>(h));
  u16(1);
  u16(8);
  u32(0);
  u32(static_cast<std::uint32_t>(stride * h));
  u32(3780);
  u32(3780);
  u32(256);
  u32(0);
  // The header announces 256 colours, so a shorter palette is filled up with black; each entry is
  // stored blue, green, red, zero.
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t c = i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : 0;
    f.push_back(c & 0xFF);
    f.push_back((c >> 8) & 0xFF);
    f.push_back((c >> 16) & 0xFF);
    f.push_back(0);
  }
  // A positive height means that rows are stored bottom-up, so the last row is written first.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < stride; ++x) f.push_back(x < w ? pixels[static_cast<std::size_t>(y * w + x)] : 0);
  }
  return f;
}

// 3 x 2: the bottom-left pixel is the background (index 0, magenta); index 1 is blue.
const std::vector<std::uint32_t> kPalette = {0xFF00FF, 0x0000FF};
const std::vector<std::uint8_t> kPixels = {1, 0, 1, 0, 1, 0};

std::vector<std::uint8_t> ResourceBytes(const char *path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray b = f.readAll();
  return {b.begin(), b.end()};
}

TEST(PictureTest, TheWindowsPictureIsA256ColourBitmapWithAFlatBackground) {
  TPicture picture;
  const std::vector<std::uint8_t> bytes = ResourceBytes(":/forms/Image1.bmp");
  ASSERT_FALSE(bytes.empty());
  picture.LoadFromData(bytes);
  EXPECT_EQ(picture.Width(), 156);
  EXPECT_EQ(picture.Height(), 80);
  EXPECT_EQ(picture.PaletteSize(), 256);
  const std::int64_t background = picture.PixelRgb(0, 79);
  // The corners are background, and the emblem uses other colours.
  EXPECT_EQ(picture.PixelRgb(155, 79), background);
  EXPECT_EQ(picture.PixelRgb(0, 0), background);
  int emblem = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 156; ++x) emblem += picture.PixelRgb(x, y) != background;
  }
  EXPECT_GT(emblem, 156 * 80 / 10);
}

TEST(PictureTest, ReadsTheStoredFormWithTheGraphicsClassName) {
  const std::vector<std::uint8_t> bmp = MakeBmp(3, 2, kPalette, kPixels);
  std::vector<std::uint8_t> stored = {7, 'T', 'B', 'i', 't', 'm', 'a', 'p'};
  const auto n = static_cast<std::uint32_t>(bmp.size());
  // The size follows the name with its lowest byte first: 1086 is 0x43E and is stored as 3E 04 00
  // 00.
  for (int i = 0; i < 4; ++i) stored.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  stored.insert(stored.end(), bmp.begin(), bmp.end());
  TPicture picture;
  picture.LoadFromData(stored);
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_EQ(picture.PixelRgb(0, 0), 0x0000FF);
  EXPECT_EQ(picture.PixelRgb(0, 1), 0xFF00FF);
}

TEST(PictureTest, BadDataIsRefusedAndKeepsThePicture) {
  const std::vector<std::uint8_t> good = MakeBmp(3, 2, kPalette, kPixels);
  // 60 bytes keep both headers (54) but end inside the second palette entry, so there is no pixel
  // data.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 60);
  std::vector<std::uint8_t> hugeHeader = good;
  hugeHeader[18] = 0xFF;  // width 0x7F0000FF, far beyond any window
  hugeHeader[21] = 0x7F;
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'B', 'M'},
      truncated,
      hugeHeader,
      {5, 'T', 'I', 'c', 'o', 'n', 0, 0, 0, 0},
      {7, 'T', 'B', 'i', 't', 'm', 'a', 'p', 0xFF, 0xFF, 0, 0, 'B', 'M'},
      {'G', 'I', 'F', '8', '9', 'a'},
  };
  TPicture picture;
  picture.LoadFromData(good);
  // The good picture is loaded first, so a width of 3 after each failure shows that the refused
  // load left it in place.
  for (const auto &data : bad) {
    EXPECT_THROW(picture.LoadFromData(data), EInvalidGraphic);
    EXPECT_EQ(picture.Width(), 3);
  }
}

// A transparent picture shows its parent's colour where the bitmap has the bottom-left pixel's colour.
TEST(ImageTest, TransparentPixelsShowTheParent) {
  for (bool transparent : {true, false}) {
    TForm form(nullptr);
    form.ClientWidth = 40;
    form.ClientHeight = 30;
    form.Color = clLime;
    auto *image = new TImage(&form);
    image->Parent = &form;
    image->SetBounds(10, 5, 20, 20);
    image->Transparent = transparent;
    image->Picture->LoadFromData(MakeBmp(3, 2, kPalette, kPixels));
    form.Show();
    const QImage shot = form.Widget()->grab().toImage();
    EXPECT_EQ(shot.pixel(10, 5) & 0xFFFFFF, 0x0000FFu);  // blue, drawn from the top-left corner unscaled
    // The image sits at (10, 5), so this is bitmap pixel (1, 0), which has the index of the
    // bottom-left pixel: lime shows through, or magenta is drawn.
    EXPECT_EQ(shot.pixel(11, 5) & 0xFFFFFF, transparent ? 0x00FF00u : 0xFF00FFu);
    EXPECT_EQ(shot.pixel(14, 5) & 0xFFFFFF, 0x00FF00u);  // beyond the bitmap: the parent
    EXPECT_EQ(shot.pixel(10, 8) & 0xFFFFFF, 0x00FF00u);
  }
}

}  // namespace
}  // namespace vcl
