// Conversions between the framework's values and the toolkit's, for the framework's own sources.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

#include "platform/vcl/Graphics.h"

namespace vcl::qt {

inline QString ToQString(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string FromQString(const QString &s) {
  return s.toStdString();
}

// A colour as the toolkit draws it; system colours come from the application's palette.
QColor ToQColor(TColor color);
// The font as the toolkit draws it, at the designed pixel size, with a similar face when the named one
// is not installed.
QFont ToQFont(const TFont &font);

}  // namespace vcl::qt
