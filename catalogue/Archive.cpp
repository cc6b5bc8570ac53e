#include "catalogue/Archive.h"

#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>
#include <sndfile.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace catalogue {

namespace {

constexpr int kOpusBitrate = 16000;
// The encoder's least effort: an hour of a line converts in a few CPU-seconds, and the digits a line carries,
// at the shortest and quietest the board detects them in the WAV, are still found in what it decodes to.
constexpr int kOpusComplexity = 0;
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

// Ogg Opus runs its granule positions at 48 kHz whatever the rate the audio was encoded at.
constexpr int kGranuleRate = 48000;
constexpr int kFrameMs = 20;
// A page at least every second of audio, so that a player seeking finds one near.
constexpr int kPacketsPerPage = 1000 / kFrameMs;
constexpr int kMaxPacket = 1500;

void PutLe(std::vector<unsigned char> &out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutText(std::vector<unsigned char> &out, const std::string &text) {
  PutLe(out, static_cast<std::uint32_t>(text.size()), 4);
  out.insert(out.end(), text.begin(), text.end());
}

// The identification header: one channel, the pre-skip in 48 kHz samples, the rate the audio came at.
std::vector<unsigned char> OpusHead(int preSkip, int inputRate) {
  std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  PutLe(head, static_cast<std::uint32_t>(preSkip), 2);
  PutLe(head, static_cast<std::uint32_t>(inputRate), 4);
  PutLe(head, 0, 2);  // output gain
  head.push_back(0);  // channel mapping: mono or stereo, no table
  return head;
}

std::vector<unsigned char> OpusTags(const ArchiveTags &tags) {
  std::vector<unsigned char> packet{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  PutText(packet, opus_get_version_string());
  PutLe(packet, static_cast<std::uint32_t>(tags.size()), 4);
  for (const auto &[tag, value] : tags) PutText(packet, tag + "=" + value);
  return packet;
}

// Ogg pages out to a file; every write checked.
class OggWriter {
 public:
  explicit OggWriter(const std::string &path) : file_(std::fopen(path.c_str(), "wb")) {
    std::random_device random;
    ogg_stream_init(&stream_, static_cast<int>(random()));
  }
  ~OggWriter() {
    ogg_stream_clear(&stream_);
    if (file_) std::fclose(file_);
  }
  OggWriter(const OggWriter &) = delete;
  OggWriter &operator=(const OggWriter &) = delete;

  bool Ok() const { return file_ != nullptr && ok_; }

  // Adds a packet; with flush, ends the page on it.
  void Put(std::vector<unsigned char> &data, std::int64_t granule, bool last, bool flush) {
    ogg_packet packet{};
    packet.packet = data.data();
    packet.bytes = static_cast<long>(data.size());
    packet.b_o_s = packetNo_ == 0;
    packet.e_o_s = last;
    packet.granulepos = granule;
    packet.packetno = packetNo_++;
    if (ogg_stream_packetin(&stream_, &packet) != 0) ok_ = false;
    ogg_page page;
    while (flush || last ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page))
      Write(page);
  }

  // Closes the file; false when anything could not be written.
  bool Close() {
    if (file_ && std::fclose(file_) != 0) ok_ = false;
    file_ = nullptr;
    return ok_;
  }

 private:
  void Write(const ogg_page &page) {
    if (!file_ ||
        std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file_) !=
            static_cast<std::size_t>(page.header_len) ||
        std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file_) !=
            static_cast<std::size_t>(page.body_len))
      ok_ = false;
  }

  std::FILE *file_;
  ogg_stream_state stream_{};
  std::int64_t packetNo_ = 0;
  bool ok_ = true;
};

bool ToOpus(Source &in, const std::string &output, const ArchiveTags &tags, std::string *why) {
  const int rate = in.Rate();
  if (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000) {
    *why = "taxa de amostragem que o Opus não codifica: " + std::to_string(rate);
    return false;
  }
  int error = OPUS_OK;
  std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> enc(
      opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error), opus_encoder_destroy);
  if (!enc) {
    *why = std::string("não cria o codificador: ") + opus_strerror(error);
    return false;
  }
  opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(kOpusBitrate));
  opus_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(kOpusComplexity));
  // A line carries nothing above 4 kHz; a source at a higher rate still gets the line's band.
  opus_encoder_ctl(enc.get(), OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  const int scale = kGranuleRate / rate;
  const int preSkip = static_cast<int>(lookahead) * scale;

  OggWriter ogg(output);
  if (!ogg.Ok()) {
    *why = "não cria " + output + ": " + std::strerror(errno);
    return false;
  }
  auto head = OpusHead(preSkip, rate);
  ogg.Put(head, 0, false, true);
  auto comments = OpusTags(tags);
  ogg.Put(comments, 0, false, true);

  // The source, then the encoder's lookahead in silence so that its last samples come out, in whole frames;
  // the last page's granule leaves out that padding, so the decoded audio is as long as the source.
  const auto frame = static_cast<std::size_t>(rate * kFrameMs / 1000);
  std::vector<short> mono;
  std::vector<short> pending;
  std::vector<unsigned char> packet(kMaxPacket);
  std::int64_t samples = 0;
  std::int64_t granule = 0;  // of the packets written, in 48 kHz samples
  std::int64_t packets = 0;
  bool ended = false;
  while (!ended) {
    if (in.Read(mono) > 0) {
      samples += static_cast<std::int64_t>(mono.size());
      pending.insert(pending.end(), mono.begin(), mono.end());
    } else {
      ended = true;
      const std::size_t total = pending.size() + static_cast<std::size_t>(lookahead);
      pending.resize((total + frame - 1) / frame * frame, 0);
      if (pending.empty()) pending.resize(frame, 0);
    }
    std::size_t at = 0;
    for (; at + frame <= pending.size(); at += frame) {
      const opus_int32 bytes = opus_encode(enc.get(), pending.data() + at, static_cast<int>(frame),
                                           packet.data(), static_cast<opus_int32>(kMaxPacket));
      if (bytes < 0) {
        *why = std::string("não codifica: ") + opus_strerror(bytes);
        return false;
      }
      packet.resize(static_cast<std::size_t>(bytes));
      const bool last = ended && at + frame == pending.size();
      granule += static_cast<std::int64_t>(frame) * scale;
      ogg.Put(packet, last ? preSkip + samples * scale : granule, last, ++packets % kPacketsPerPage == 0);
      packet.resize(kMaxPacket);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (!ogg.Close()) {
    *why = "não grava " + output + ": " + std::strerror(errno);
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
