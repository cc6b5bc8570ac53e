// The picture control on Qt: a widget that paints the picture as the control's properties say.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "platform/vcl/ExtCtrls.h"

namespace vcl {

namespace {

// Paints what TImage::PictureChanged last stored in its fields and decides nothing about the
// picture itself. Stretch takes precedence over center and fills the whole widget without keeping
// the proportions.
class ImageWidget final : public QWidget {
 public:
  QImage shown;
  bool stretch = false;
  bool center = false;

 protected:
  void paintEvent(QPaintEvent *) override {
    if (shown.isNull()) return;
    QPainter painter(this);
    if (stretch) {
      painter.drawImage(rect(), shown);
    } else if (center) {
      // An image larger than the widget gets a negative offset and loses both edges equally: 205
      // pixels in a width of 105 start at -50.
      painter.drawImage(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    } else {
      painter.drawImage(QPoint(0, 0), shown);
    }
  }
};

}  // namespace

// The setters of Transparent, Stretch and Center, as well as the picture's own OnChange, all lead
// to PictureChanged, which brings the widget up to date.
TImage::TImage(TComponent *AOwner)
    : TControl(AOwner),
      Picture(new TPicture),
      Transparent([this] { return transparent_; },
                  [this](const bool &v) {
                    transparent_ = v;
                    PictureChanged();
                  }),
      Stretch([this] { return stretch_; },
              [this](const bool &v) {
                stretch_ = v;
                PictureChanged();
              }),
      Center([this] { return center_; },
             [this](const bool &v) {
               center_ = v;
               PictureChanged();
             }),
      picture_(Picture) {
  SetBounds(0, 0, 105, 105);
  SetWidget(new ImageWidget);
  Picture->OnChange = [this] { PictureChanged(); };
}

TImage::~TImage() = default;

void TImage::PictureChanged() {
  // The cast relies on the constructor having set an ImageWidget; a control whose widget is gone
  // is left alone.
  auto *w = static_cast<ImageWidget *>(Widget());
  if (!w) return;
  const QImage &source = Picture->Image();
  if (source.isNull()) {
    w->shown = QImage();
  } else if (transparent_) {
    // The bitmap's bottom-left pixel names the colour that lets the parent show through.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced to opaque here and in the comparison below, so pixels match by red, green
    // and blue alone.
    const QRgb key = image.pixel(0, image.height() - 1) | 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
      // The ARGB32 format makes each pixel one QRgb. scanLine detaches the image from shared data,
      // so the control's Picture keeps its own pixels.
      auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // Zero is a fully transparent pixel.
        if ((line[x] | 0xFF000000u) == key) line[x] = 0;
      }
    }
    w->shown = std::move(image);
  } else {
    w->shown = source;
  }
  w->stretch = stretch_;
  w->center = center_;
  // Only schedules a repaint, so several property changes in a row can end in a single one.
  w->update();
}

// Reads the file from the program's embedded resources under ":/forms/" and raises EInvalidGraphic
// when it can't be opened.
void TImage::LoadPictureResource(const std::string &file) {
  QFile resource(QStringLiteral(":/forms/") + QString::fromStdString(file));
  if (!resource.open(QIODevice::ReadOnly)) throw EInvalidGraphic("Picture resource '" + file + "' not found");
  const QByteArray bytes = resource.readAll();
  // The span only refers to the bytes, which live until this function returns.
  Picture->LoadFromData(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size())));
}

}  // namespace vcl
