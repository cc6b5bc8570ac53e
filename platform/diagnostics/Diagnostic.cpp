#include "platform/diagnostics/Diagnostic.h"

#include <cstdio>

namespace diagnostics {

namespace {

std::string &Program() {
  static std::string program;
  return program;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

void NameProgram(std::string_view program) {
  Program() = program;
}

std::string Line(std::string_view layer, std::string_view text) {
  std::string line;
  if (!Program().empty()) line.append(Program()).append(": ");
  if (!layer.empty()) line.append(layer).append(": ");
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') {
      line += text[i];
      continue;
    }
    // A break and the white space around it: one space.
    while (!line.empty() && IsSpace(line.back())) line.pop_back();
    while (i + 1 < text.size() && IsSpace(text[i + 1])) ++i;
    line += ' ';
  }
  return line;
}

void Report(std::string_view layer, std::string_view text) {
  const std::string line = Line(layer, text) + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace diagnostics
