#include "catalogue/Archive.h"

#include <opus/opusenc.h>
#include <opus/opusfile.h>
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace catalogue {

namespace {

constexpr int kOpusBitrate = 16000;
constexpr sf_count_t kBlock = 4096;

struct SndCloser {
  void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndCloser>;

// The source as 16-bit samples, mixed to one channel when it has more.
class Source {
 public:
  Source(const std::string &path, std::string *why) {
    file_.reset(sf_open(path.c_str(), SFM_READ, &info_));
    if (!file_) *why = "não abre como som: " + std::string(sf_strerror(nullptr));
  }
  bool Ok() const { return file_ != nullptr; }
  int Rate() const { return info_.samplerate; }
  // Reads the next block into mono; 0 at the end.
  sf_count_t Read(std::vector<short> &mono) {
    const auto channels = static_cast<std::size_t>(info_.channels);
    frames_.resize(static_cast<std::size_t>(kBlock) * channels);
    const sf_count_t got = sf_readf_short(file_.get(), frames_.data(), kBlock);
    mono.resize(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < mono.size(); ++i) {
      int sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += frames_[i * channels + c];
      mono[i] = static_cast<short>(sum / static_cast<int>(channels));
    }
    return got;
  }

 private:
  SF_INFO info_{};
  SndFile file_;
  std::vector<short> frames_;
};

bool ToOpus(Source &in, const std::string &output, const ArchiveTags &tags, std::string *why) {
  std::unique_ptr<OggOpusComments, decltype(&ope_comments_destroy)> comments(ope_comments_create(),
                                                                             ope_comments_destroy);
  if (!comments) {
    *why = "sem memória";
    return false;
  }
  for (const auto &[tag, value] : tags) ope_comments_add(comments.get(), tag.c_str(), value.c_str());
  int error = OPE_OK;
  std::unique_ptr<OggOpusEnc, decltype(&ope_encoder_destroy)> enc(
      ope_encoder_create_file(output.c_str(), comments.get(), in.Rate(), 1, 0, &error), ope_encoder_destroy);
  if (!enc) {
    *why = std::string("não cria ") + output + ": " + ope_strerror(error);
    return false;
  }
  ope_encoder_ctl(enc.get(), OPUS_SET_BITRATE(kOpusBitrate));
  ope_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  // A line carries nothing above 4 kHz; left to itself the encoder spends the bits on a wider band of the
  // 48 kHz it resamples to, and goes past the rate.
  ope_encoder_ctl(enc.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
  std::vector<short> mono;
  while (in.Read(mono) > 0) {
    error = ope_encoder_write(enc.get(), mono.data(), static_cast<int>(mono.size()));
    if (error != OPE_OK) break;
  }
  if (error == OPE_OK) error = ope_encoder_drain(enc.get());
  if (error != OPE_OK) {
    *why = std::string("não grava ") + output + ": " + ope_strerror(error);
    return false;
  }
  return true;
}

bool ToFlac(Source &in, const std::string &output, const ArchiveTags &tags, std::string *why) {
  SF_INFO info{};
  info.samplerate = in.Rate();
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SndFile out(sf_open(output.c_str(), SFM_WRITE, &info));
  if (!out) {
    *why = "não cria " + output + ": " + sf_strerror(nullptr);
    return false;
  }
  // libsndfile's FLAC keeps the title, the date and a comment.
  for (const auto &[tag, value] : tags) {
    const int kind = tag == "TITLE" ? SF_STR_TITLE : tag == "DATE" ? SF_STR_DATE : SF_STR_COMMENT;
    sf_set_string(out.get(), kind, value.c_str());
  }
  std::vector<short> mono;
  while (in.Read(mono) > 0) {
    if (sf_writef_short(out.get(), mono.data(), static_cast<sf_count_t>(mono.size())) !=
        static_cast<sf_count_t>(mono.size())) {
      *why = "não grava " + output + ": " + sf_strerror(out.get());
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ArchiveFacts(const std::string &path) {
  if (path.ends_with(".opus")) {
    int error = 0;
    std::unique_ptr<OggOpusFile, decltype(&op_free)> f(op_open_file(path.c_str(), &error), op_free);
    if (!f) return {};
    const char *facts = opus_tags_query(op_tags(f.get(), -1), kFactsTag, 0);
    return facts ? facts : "";
  }
  if (path.ends_with(".flac")) {
    SF_INFO info{};
    SndFile f(sf_open(path.c_str(), SFM_READ, &info));
    const char *facts = f ? sf_get_string(f.get(), SF_STR_COMMENT) : nullptr;
    return facts ? facts : "";
  }
  return {};
}

std::string ArchiveExtension(const std::string &format) {
  if (format == "opus") return ".opus";
  if (format == "flac") return ".flac";
  return {};
}

bool ConvertToArchive(const std::string &source, const std::string &output, const std::string &format,
                      const ArchiveTags &tags, std::string *why) {
  Source in(source, why);
  if (!in.Ok()) return false;
  bool ok = false;
  if (format == "opus") {
    ok = ToOpus(in, output, tags, why);
  } else if (format == "flac") {
    ok = ToFlac(in, output, tags, why);
  } else {
    *why = "formato de arquivo desconhecido: " + format;
  }
  if (!ok) std::remove(output.c_str());
  return ok;
}

}  // namespace catalogue
