#include "platform/settings/Settings.h"

namespace settings {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether position i of the text begins a comment: a mark at its start or after a blank.
bool CommentAt(std::string_view text, std::size_t i, std::string_view marks) {
  return marks.find(text[i]) != std::string_view::npos && (i == 0 || IsBlank(text[i - 1]));
}

class LineReader {
 public:
  LineReader(int number, const Syntax &syntax, Fault *fault) : syntax_(syntax), fault_(fault) {
    line_.number = number;
  }

  // Takes one line apart: true with nothing when it holds nothing, true with the line, or false.
  bool Take(std::string_view raw, std::optional<Line> &out) {
    const std::string_view text = Trim(WithoutComment(raw, syntax_.commentMarks));
    if (text.empty()) return true;
    if (syntax_.sections && text.front() == '[') {
      if (text.back() != ']') return Fail("a section heading must end with ']'");
      line_.isSection = true;
      line_.section = Trim(text.substr(1, text.size() - 2));
      out = std::move(line_);
      return true;
    }
    // The key ends at the first '=' before any comment; the value is read from the raw line, where a
    // quoted value may hold what would otherwise begin a comment.
    const std::size_t eq = raw.find('=');
    if (eq == std::string_view::npos ||
        eq >= static_cast<std::size_t>(text.data() + text.size() - raw.data()))
      return Fail(syntax_.sections ? "expected 'key = value' or a [section]" : "expected 'key = value'");
    line_.key = Trim(raw.substr(0, eq));
    if (line_.key.empty()) return Fail("a key is missing before '='");
    if (!Value(raw.substr(eq + 1))) return false;
    if (line_.value.empty() && !syntax_.emptyValues) return Fail("'" + line_.key + "' has no value");
    out = std::move(line_);
    return true;
  }

 private:
  bool Fail(std::string what) {
    fault_->line = line_.number;
    fault_->key = line_.key;
    fault_->what = std::move(what);
    return false;
  }

  bool Value(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && IsBlank(rest[i])) ++i;
    if (i == rest.size() || rest[i] != '"') {
      // A comment must follow a blank; the '=' before the value is none.
      std::string_view value = rest;
      for (std::size_t j = i; j < rest.size(); ++j) {
        if (j > 0 && CommentAt(rest, j, syntax_.commentMarks)) {
          value = rest.substr(0, j);
          break;
        }
      }
      line_.value = Trim(value);
      return true;
    }
    const std::size_t close = rest.find('"', i + 1);
    if (close == std::string_view::npos)
      return Fail("the quoted value of '" + line_.key + "' has no closing '\"'");
    line_.value = rest.substr(i + 1, close - i - 1);
    const std::string_view after = rest.substr(close + 1);
    std::size_t j = 0;
    while (j < after.size() && IsBlank(after[j])) ++j;
    if (j < after.size() && !(j > 0 && CommentAt(after, j, syntax_.commentMarks)))
      return Fail("'" + line_.key + "' has text after its closing '\"'");
    return true;
  }

  const Syntax &syntax_;
  Fault *fault_;
  Line line_;
};

}  // namespace

std::string_view WithoutComment(std::string_view line, std::string_view commentMarks) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (CommentAt(line, i, commentMarks)) return line.substr(0, i);
  }
  return line;
}

std::optional<std::vector<Line>> Read(std::string_view text, const Syntax &syntax, Fault *fault) {
  // A byte-order mark, as some editors save UTF-8 with, is not part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<Line> lines;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t nl = text.find('\n');
    const std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    LineReader reader(number, syntax, fault);
    if (raw.find('\0') != std::string_view::npos) {
      *fault = Fault{number, {}, "the file holds a zero byte (not a text)"};
      return std::nullopt;
    }
    std::optional<Line> line;
    if (!reader.Take(raw, line)) return std::nullopt;
    if (line) lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace settings
