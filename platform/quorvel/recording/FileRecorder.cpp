#include "platform/quorvel/recording/FileRecorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/quorvel/interface/ResultCodes.h"
#include "platform/quorvel/recording/RecordFormat.h"

namespace quorvel {

namespace {

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ, which by default kills the
// whole process and every port with it. Ignored, the write fails with EFBIG instead and only that
// recording ends, as on a full disk. A handler the program installed itself is left alone.
void KeepFileSizeLimitFromKilling() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL) {
      signal(SIGXFSZ, SIG_IGN);
    }
  });
}

// The reason a file could not be created, naming its folder when the folder is at fault.
std::string WhyNotCreated(const std::filesystem::path &path, int err) {
  const std::string reason = std::strerror(err);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (err == ENOENT && !std::filesystem::exists(status))
    return "the folder " + folder.string() + " does not exist (" + reason + ")";
  if (err == ENOTDIR || (std::filesystem::exists(status) && !std::filesystem::is_directory(status)))
    return folder.string() + " is not a folder (" + reason + ")";
  if (err == EACCES || err == EPERM || err == EROFS)
    return "the folder " + folder.string() + " cannot be written by this process (" + reason + ")";
  return reason;
}

// Gives a file made without a name (O_TMPFILE) its name, never replacing a file of that name (EEXIST).
bool Name(int fd, const std::filesystem::path &path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the right to link a descriptor itself, through its name in /proc.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// The recording's file as libsndfile's virtual file: the descriptor, with the position and the length kept
// here, so that libsndfile's seeks, tells and length queries cost no system call. Writes go to their
// offset (pwrite); a failed one keeps its errno for the recorder's message.
struct FileRecorder::Descriptor {
  int fd = -1;
  sf_count_t position = 0;
  sf_count_t length = 0;
  int writeErrno = 0;

  static Descriptor &Of(void *user) { return *static_cast<Descriptor *>(user); }
  static sf_count_t Length(void *user) { return Of(user).length; }
  static sf_count_t Tell(void *user) { return Of(user).position; }
  static sf_count_t Seek(sf_count_t offset, int whence, void *user) {
    Descriptor &d = Of(user);
    const sf_count_t to = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? d.position + offset
                                               : d.length + offset;
    if (to < 0) {
      errno = EINVAL;
      return -1;
    }
    return d.position = to;
  }
  static sf_count_t Read(void *to, sf_count_t count, void *user) {
    Descriptor &d = Of(user);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(d.fd, static_cast<char *>(to) + done, static_cast<std::size_t>(count - done),
                                static_cast<off_t>(d.position));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
      d.position += n;
    }
    return done;
  }
  static sf_count_t Write(const void *from, sf_count_t count, void *user) {
    Descriptor &d = Of(user);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(d.fd, static_cast<const char *>(from) + done,
                                 static_cast<std::size_t>(count - done), static_cast<off_t>(d.position));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        d.writeErrno = n < 0 ? errno : EIO;
        break;
      }
      done += n;
      d.position += n;
      d.length = std::max(d.length, d.position);
    }
    return done;
  }
};

std::unique_ptr<FileRecorder> FileRecorder::Create(const std::filesystem::path &path, int format, int *code,
                                                   std::string *error) {
  const auto fail = [&](int c, const std::string &why) {
    *code = c;
    *error = "cannot create " + path.string() + ": " + why;
    return nullptr;
  };
  if (path.empty()) return fail(kFileError, "the file name is empty");
  const int sfFormat = SndfileFormatOf(format);
  if (sfFormat == 0) return fail(kBadArgument, "unknown record format " + std::to_string(format));

  KeepFileSizeLimitFromKilling();
  // 0664: the umask decides whether the group may write it. Where the file system allows it the file is
  // made without a name and named once its header is whole, so that a crash between the two never leaves
  // an empty file under a recording's name; elsewhere it is made under its name at once. Either way
  // (O_EXCL, or a link that never replaces) a recording never replaces another file, not even one being
  // recorded by another port.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0664);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
  if (fd < 0) {
    const int err = errno;
    return fail(err == EEXIST ? kFileExists : kFileError, WhyNotCreated(path, err));
  }
  // Locked before a byte is in it, so that no reader takes the new file for one left behind.
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool lockBusy = !locked && (errno == EWOULDBLOCK || errno == EINTR);
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = sfFormat;
  auto descriptor = std::make_unique<Descriptor>();
  descriptor->fd = fd;
  static SF_VIRTUAL_IO io{&Descriptor::Length, &Descriptor::Seek, &Descriptor::Read, &Descriptor::Write,
                          &Descriptor::Tell};
  SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, descriptor.get());
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    ::close(fd);
    if (!unnamed) ::unlink(path.c_str());  // created by us a moment ago, empty
    return fail(kFileError, why);
  }
  // The header on disk must be complete from the start, so that even an empty file opens.
  sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  if (unnamed && !Name(fd, path)) {
    const int err = errno;
    sf_close(file);
    ::close(fd);
    return fail(err == EEXIST ? kFileExists : kFileError, WhyNotCreated(path, err));
  }
  *code = kOk;
  std::unique_ptr<FileRecorder> recorder(new FileRecorder(path, std::move(descriptor), file));
  recorder->locked_ = locked;
  recorder->lockBusy_ = lockBusy;
  return recorder;
}

FileRecorder::FileRecorder(std::filesystem::path path, std::unique_ptr<Descriptor> fd, SNDFILE *file)
    : path_(std::move(path)), fd_(std::move(fd)), file_(file) {
  pending_.reserve(static_cast<std::size_t>(kFlushFrames) * kFrameSamples);
}

void FileRecorder::TryToLock() {
  // Never waits: the window's thread records. A reader that held a shared lock on the new file for a
  // moment (it looked at it just as it was created) only delays the lock to a later flush; a file system
  // without locks leaves the file unlocked.
  if (flock(fd_->fd, LOCK_EX | LOCK_NB) == 0) {
    locked_ = true;
    lockBusy_ = false;
  } else {
    lockBusy_ = errno == EWOULDBLOCK || errno == EINTR;
  }
}

FileRecorder::~FileRecorder() {
  std::string ignored;
  Close(&ignored);
}

std::string FileRecorder::Failure(const char *what) const {
  const int err = fd_->writeErrno != 0 ? fd_->writeErrno : errno;
  // In the words libsndfile gives a failed write of its own.
  std::string why = fd_->writeErrno != 0 ? std::string("System error : ") + std::strerror(err) + "."
                                         : std::string(sf_strerror(file_));
  if (err != 0) why += std::string(" (") + std::strerror(err) + ")";
  return std::string(what) + " " + path_.string() + ": " + why;
}

bool FileRecorder::Flush(std::string *error) {
  if (lockBusy_) TryToLock();
  if (pending_.empty()) return true;
  errno = 0;
  fd_->writeErrno = 0;
  const auto count = static_cast<sf_count_t>(pending_.size());
  const sf_count_t written = sf_write_short(file_, pending_.data(), count);
  pending_.clear();
  if (written != count) {
    failed_ = true;
    *error = Failure("cannot write");
    // Whatever reached the disk stays playable: the header is brought to it.
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return false;
  }
  sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  return true;
}

bool FileRecorder::Write(FrameView frame, std::string *error) {
  if (failed_ || !file_) {
    *error = "the recording of " + path_.string() + " has ended";
    return false;
  }
  pending_.insert(pending_.end(), frame.begin(), frame.end());
  samples_ += static_cast<std::int64_t>(frame.size());
  if (pending_.size() >= static_cast<std::size_t>(kFlushFrames) * kFrameSamples) return Flush(error);
  return true;
}

bool FileRecorder::Close(std::string *error) {
  if (!file_) return !failed_;
  bool ok = failed_ ? false : Flush(error);
  if (lostMs_ > 0) {
    // Written by libsndfile at the close, in an INFO list after the audio, which players pass over.
    const std::string comment = kLostAudioComment + std::to_string(lostMs_) + " ms";
    sf_set_string(file_, SF_STR_COMMENT, comment.c_str());
  }
  if (sf_close(file_) != 0 && ok) {
    *error = "cannot close " + path_.string();
    ok = false;
  }
  file_ = nullptr;
  if (::close(fd_->fd) != 0 && ok) {
    *error = "cannot close " + path_.string() + ": " + std::strerror(errno);
    ok = false;
  }
  fd_->fd = -1;
  return ok;
}

}  // namespace quorvel
