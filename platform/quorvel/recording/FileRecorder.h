// One recording of a port's line into a WAV file, written by libsndfile.
//
// The file is valid at every moment: the recorder writes the audio it has been given at least every
// kFlushFrames frames and rewrites the header right after, so a process killed mid-call leaves a file
// that plays everything up to at most kFlushFrames frames (250 ms) before the kill. A file is never
// overwritten: Create fails when the name exists.
//
// While it writes, the recorder holds an exclusive flock(2) on the file, released when it is closed, so
// that another process (the catalogue's index, its recovery) tells a file being written from one left
// behind: flock(LOCK_SH | LOCK_NB) on it fails until then. The file is created with mode 0664 before the
// umask, so that a recordings folder shared by a group stays the group's to write.
//
// libsndfile reaches the file through a virtual file over its descriptor that keeps the position and the
// length itself: a flush is two writes at their offsets (the audio, then the header), without the seeks
// and the file status that libsndfile's own file access asks of the system around every header.
//
// Audio of the line that the board could not record (it fell behind and dropped it) is noted on the
// recording: closing it writes the INFO comment "quorvel: audio perdido <N> ms" into the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/quorvel/dsp/Audio.h"

typedef struct sf_private_tag SNDFILE;

namespace quorvel {

class FileRecorder {
 public:
  static constexpr int kFlushFrames = 25;

  // Creates the file in the given format (RecordFormat.h). On failure answers nullptr with *code set to
  // kFileExists or kFileError (ResultCodes.h) and *error naming the file and the reason.
  static std::unique_ptr<FileRecorder> Create(const std::filesystem::path &path, int format, int *code,
                                              std::string *error);
  ~FileRecorder();  // closes the file (Close)
  FileRecorder(const FileRecorder &) = delete;
  FileRecorder &operator=(const FileRecorder &) = delete;

  // Takes the next frame. False when writing failed (disk full, I/O error): *error says why; the file
  // keeps what was written before, with a valid header, and the recorder accepts nothing more.
  bool Write(FrameView frame, std::string *error);
  // Writes what is pending and closes the file; false (with *error) when the last write failed.
  bool Close(std::string *error);
  // Milliseconds of the line that this recording lost (dropped by the board, not written).
  void NoteLostAudio(std::int64_t ms) { lostMs_ += ms; }
  std::int64_t LostAudioMs() const { return lostMs_; }
  // Whether the recorder holds its lock on the file (it tries again at each write while another
  // process's shared lock keeps it from it).
  bool Locked() const { return locked_; }

  static constexpr char kLostAudioComment[] = "quorvel: audio perdido ";

  std::int64_t SamplesRecorded() const { return samples_; }
  const std::filesystem::path &Path() const { return path_; }

 private:
  struct Descriptor;
  FileRecorder(std::filesystem::path path, std::unique_ptr<Descriptor> fd, SNDFILE *file);
  bool Flush(std::string *error);
  void TryToLock();
  std::string Failure(const char *what) const;

  std::filesystem::path path_;
  std::unique_ptr<Descriptor> fd_;
  SNDFILE *file_ = nullptr;
  bool failed_ = false;
  bool locked_ = false;
  bool lockBusy_ = false;  // another process held a lock on the file: tried again at the next flush
  std::int64_t samples_ = 0;
  std::int64_t lostMs_ = 0;
  std::vector<Sample> pending_;
};

}  // namespace quorvel
