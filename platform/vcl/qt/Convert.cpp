// Conversions between the framework's values and the toolkit's.
#include <QApplication>
#include <QPalette>
#include <algorithm>
#include <mutex>

#include "platform/vcl/qt/Convert.h"

namespace vcl {

namespace qt {

// A top byte of 0xFF marks a system colour, whose low byte is an index looked up in the
// application's palette at the time of the call. Any other value holds red in the lowest byte,
// then green, then blue: 0x00C08040 gives red 64, green 128 and blue 192.
QColor ToQColor(TColor color) {
  const auto raw = static_cast<std::uint32_t>(color);
  if ((raw & 0xFF000000u) == 0xFF000000u) {
    const QPalette pal = QApplication::palette();
    switch (raw & 0xFFu) {
      case 5:  // clWindow
        return pal.color(QPalette::Base);
      case 6:  // clWindowFrame
        return pal.color(QPalette::Shadow);
      case 8:  // clWindowText
        return pal.color(QPalette::WindowText);
      case 13:  // clHighlight
        return pal.color(QPalette::Highlight);
      case 14:  // clHighlightText
        return pal.color(QPalette::HighlightedText);
      case 15:  // clBtnFace
        return pal.color(QPalette::Button);
      case 16:  // clBtnShadow
        return pal.color(QPalette::Mid);
      case 17:  // clGrayText
        return pal.color(QPalette::Disabled, QPalette::Text);
      case 18:  // clBtnText
        return pal.color(QPalette::ButtonText);
      case 20:  // clBtnHighlight
        return pal.color(QPalette::Light);
      case 23:  // clInfoText
        return pal.color(QPalette::ToolTipText);
      case 24:  // clInfoBk
        return pal.color(QPalette::ToolTipBase);
      case 7:  // clMenuText
      case 9:  // clCaptionText
        return pal.color(QPalette::WindowText);
      // An index without a case of its own gets the window background.
      default:
        return pal.color(QPalette::Window);
    }
  }
  // The top byte is ignored here, so 0x02C08040 gives the same colour as 0x00C08040.
  return QColor(static_cast<int>(raw & 0xFF), static_cast<int>((raw >> 8) & 0xFF),
                static_cast<int>((raw >> 16) & 0xFF));
}

QFont ToQFont(const TFont &font) {
  static std::once_flag substitutions;
  // Qt keeps the substitution table for the whole process, so one registration serves every font.
  // It must come before the QFont below is matched to a face; call_once also makes other threads
  // wait until the table is filled.
  std::call_once(substitutions, [] {
    // Faces of the designed window that a Linux desktop seldom has: similar faces of the same width class.
    QFont::insertSubstitutions("MS Sans Serif",
                               {"DejaVu Sans Condensed", "Liberation Sans", "Arial", "DejaVu Sans"});
    QFont::insertSubstitutions("MS Shell Dlg", {"DejaVu Sans Condensed", "Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Verdana", {"DejaVu Sans", "Bitstream Vera Sans", "Liberation Sans"});
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans Condensed", "Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
  });
  QFont f(ToQString(font.Name.Get()));
  // The hint steers Qt's matching to a sans-serif face when neither the named face nor a
  // substitute is installed.
  f.setStyleHint(QFont::SansSerif);
  const int height = font.Height;
  // The sign of Height is dropped, so -11 and 11 both give 11 pixels. A height of 0 becomes 1,
  // because Qt refuses a pixel size that isn't positive.
  f.setPixelSize(std::max(1, height < 0 ? -height : height));
  const TFontStyles style = font.Style;
  f.setBold(style.Contains(fsBold));
  f.setItalic(style.Contains(fsItalic));
  f.setUnderline(style.Contains(fsUnderline));
  f.setStrikeOut(style.Contains(fsStrikeOut));
  return f;
}

}  // namespace qt

}  // namespace vcl
