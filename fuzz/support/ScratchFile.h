// One file in a folder of the fuzzer's own, rewritten with each input: the file-level loaders read what a
// user's file would hold. The folder goes when the process ends.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

class ScratchFile {
 public:
  explicit ScratchFile(const std::string &name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "gravador_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    path_ = folder_ / name;
  }
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  const std::filesystem::path &Path() const { return path_; }
  const std::filesystem::path &Folder() const { return folder_; }

  void Write(const std::uint8_t *data, std::size_t size) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

 private:
  std::filesystem::path folder_, path_;
};

}  // namespace fuzzsupport
