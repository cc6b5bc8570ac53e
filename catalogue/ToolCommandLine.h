// What the recordings' tools share on their command line: one switch of their own, the PostgreSQL URL, the
// recorder id and the folder; and the progress bar they draw on a terminal (standard error).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace catalogue {

struct ToolCommandLine {
  bool flag = false;        // the tool's own switch ("--check", "--dry-run") was given
  bool secondFlag = false;  // its second one, when it has two
  std::string folder;
  std::string postgresUrl;
  bool urlGiven = false;
  std::string recorderId;  // empty when not given
};

// `[FLAG] [SECOND_FLAG] [--postgresql URL] [--recorder-id ID] FOLDER`; nullopt for a word the tool does not
// know or no folder.
inline std::optional<ToolCommandLine> ReadToolCommandLine(int argc, char **argv, const std::string &flag,
                                                          const std::string &secondFlag = "") {
  ToolCommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == flag) {
      line.flag = true;
    } else if (!secondFlag.empty() && a == secondFlag) {
      line.secondFlag = true;
    } else if (a == "--postgresql" && i + 1 < argc) {
      line.postgresUrl = argv[++i];
      line.urlGiven = true;
    } else if (a == "--recorder-id" && i + 1 < argc) {
      line.recorderId = argv[++i];
    } else if (!a.empty() && a[0] != '-' && line.folder.empty()) {
      line.folder = a;
    } else {
      return std::nullopt;
    }
  }
  if (line.folder.empty()) return std::nullopt;
  return line;
}

inline void DrawProgressBar(std::size_t done, std::size_t total) {
  constexpr int kWidth = 40;
  const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
  std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), done, total);
  if (done == total) std::fprintf(stderr, "\n");
}

}  // namespace catalogue
