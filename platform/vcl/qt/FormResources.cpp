/*
 * Finds the text of a form's description in the embedded resources by the form's class name. A
 * file named after the class is tried first; failing that, the first line of each .dfm file is
 * searched for the class of its root object. An empty or malformed name, or one without a match,
 * gives nullopt.
 */
#include <QDirIterator>
#include <QFile>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

std::optional<std::string> FindFormResource(std::string_view className) {
  if (className.empty()) return std::nullopt;
  for (char c : className) {
    if (!IsIdentifierChar(c)) return std::nullopt;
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
    // The class is the identifier after the first colon: "object Form1: TForm1" gives "TForm1".
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    std::size_t b = colon + 1;
    while (b < header.size() && (header[b] == ' ' || header[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < header.size() && IsIdentifierChar(header[e])) ++e;
    if (SameText(std::string_view(header).substr(b, e - b), className)) {
      // Reading the header has moved the position, so it goes back to the start to return the
      // whole text.
      file.seek(0);
      return file.readAll().toStdString();
    }
  }
  return std::nullopt;
}

}  // namespace vcl
