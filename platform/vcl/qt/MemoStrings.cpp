#include "platform/vcl/qt/MemoStrings.h"

#include <string_view>

#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/qt/LogView.h"

namespace vcl {

namespace {

// The lines of a text: line breaks of every convention ("\r\n", "\r", "\n") end a line; a text with n
// breaks has n + 1 lines.
template <class F>
void ForEachLine(std::string_view text, F f) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    f(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  f(text.substr(start));
}

}  // namespace

LogView *TMemoStrings::View() const {
  return static_cast<LogView *>(memo_->Widget());
}

int TMemoStrings::Count() const {
  return static_cast<int>(View()->Lines().Count());
}

std::string TMemoStrings::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return std::string(View()->Lines().Line(static_cast<std::size_t>(Index)));
}

int TMemoStrings::Add(const std::string &S) {
  const int index = Count();
  LogView *view = View();
  ForEachLine(S, [view](std::string_view line) { view->Append(line); });
  return index;
}

void TMemoStrings::Insert(int Index, const std::string &S) {
  const int n = Count();
  if (Index < 0 || Index > n) IndexError(Index);
  if (Index == n) {
    Add(S);
    return;
  }
  LogView *view = View();
  auto at = static_cast<std::size_t>(Index);
  ForEachLine(S, [&](std::string_view line) { view->Insert(at++, line); });
}

void TMemoStrings::Delete(int Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  View()->Remove(static_cast<std::size_t>(Index));
}

void TMemoStrings::Clear() {
  View()->Clear();
}

std::string TMemoStrings::Text() const {
  const LineStore &lines = View()->Lines();
  std::string text;
  text.reserve(lines.TextBytes() + lines.Count());
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    text += lines.Line(i);
    text += '\n';
  }
  return text;
}

void TMemoStrings::SetText(const std::string &text) {
  LogView *view = View();
  view->Clear();
  for (const std::string &line : SplitLines(text)) view->Append(line);
}

}  // namespace vcl
