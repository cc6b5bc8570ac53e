// Pictures on Qt: a picture's pixels are a QImage, decoded by Qt's BMP reader.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "platform/vcl/Graphics.h"

namespace vcl {

namespace {

// Larger pictures are refused before their pixels are allocated.
constexpr int kMaxPictureSide = 16384;

}  // namespace

TPicture::TPicture() : image_(std::make_unique<QImage>()) {}
TPicture::~TPicture() = default;

void TPicture::DecodeBitmap(std::span<const std::uint8_t> data) {
  QByteArray bytes(reinterpret_cast<const char *>(data.data()), static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "BMP");
  const QSize size = reader.size();
  // The size comes from the header, so an oversized picture is refused before any pixel is
  // decoded. Each side is checked on its own: 16384 by 1 passes, 16385 by 1 throws.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxPictureSide ||
      size.height() > kMaxPictureSide) {
    throw EInvalidGraphic("Bitmap image is not valid");
  }
  // Decoding goes into a local image, so a failed read throws with the old picture still in place
  // and OnChange not called.
  QImage image;
  if (!reader.read(&image) || image.isNull()) throw EInvalidGraphic("Bitmap image is not valid");
  *image_ = std::move(image);
  if (OnChange) OnChange();
}

void TPicture::LoadFromFile(const std::string &path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) throw EInvalidGraphic("Cannot open picture file " + path);
  // At most 64 MiB are read, and a longer file is cut there. The array must outlive the call
  // below, since the span only points into it.
  const QByteArray bytes = file.read(64 * 1024 * 1024);
  LoadFromData(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                         static_cast<std::size_t>(bytes.size())));
}

void TPicture::Clear() {
  *image_ = QImage();
  if (OnChange) OnChange();
}

bool TPicture::Empty() const {
  return image_->isNull();
}
int TPicture::Width() const {
  return image_->width();
}
int TPicture::Height() const {
  return image_->height();
}

std::int64_t TPicture::PixelRgb(int x, int y) const {
  // A null image has no valid coordinate, so it gives -1 too. No colour can equal that: the mask
  // drops alpha, turning 0xFF102030 into 0x102030.
  if (!image_->valid(x, y)) return -1;
  return image_->pixel(x, y) & 0xFFFFFF;
}

int TPicture::PaletteSize() const {
  return image_->colorCount();
}

const QImage &TPicture::Image() const {
  return *image_;
}

}  // namespace vcl
