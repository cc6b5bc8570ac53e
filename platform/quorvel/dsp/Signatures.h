// A call-progress signature set: which tones, cadences, fax tones and ring signal a port listens for, and
// what each of them means. Read from a signature file (the format is described at the top of
// resources/cp_default.cfg and in the board's README); BuiltIn() holds the board's stock set, the same text
// as resources/cp_default.cfg compiled into the library.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What a signature means on the line.
enum class SignatureEvent { kDialTone, kRingback, kBusy, kFax, kRing };

// One step of a tone cadence: the tone is on (or off) for minMs to maxMs; maxMs 0 means without end.
struct CadenceStep {
  bool on = true;
  int minMs = 0;
  int maxMs = 0;
};

// A tone recognised by its frequencies and cadence.
struct ToneSignature {
  std::string name;
  SignatureEvent event = SignatureEvent::kDialTone;
  int frequency1 = 0;  // Hz
  int frequency2 = 0;  // Hz of the second tone of a dual tone; 0 for a single tone
  std::vector<CadenceStep> cadence;
};

// The low-frequency ring signal as a line tap hears it.
struct RingSignature {
  std::string name;
  int minHz = 16;
  int maxHz = 60;
  double minDbm0 = -30.0;
};

class SignatureSet {
 public:
  // Limits that keep the tone detector within what it can hold.
  static constexpr int kMaxFrequencies = 32;  // distinct tone and guard frequencies
  static constexpr int kMaxCadenceSteps = 8;  // steps of one cadence
  static constexpr int kMaxSections = 64;     // sections of one file
  static constexpr int kMaxStepMs = 600000;   // longest bound of a cadence step (10 minutes)
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // Reads and parses a signature file; on failure returns null and, when `error` is given, sets it to a
  // text that names the file, the line and what is wrong ("cp.cfg:12: unknown key 'fequency'").
  static std::shared_ptr<const SignatureSet> Load(const std::filesystem::path &path, std::string *error);
  static std::shared_ptr<const SignatureSet> Parse(std::string_view text, std::string_view fileName,
                                                   std::string *error);
  // The stock set (resources/cp_default.cfg); always valid.
  static std::shared_ptr<const SignatureSet> BuiltIn();
  static std::string_view BuiltInText();

  const std::vector<ToneSignature> &Tones() const { return tones_; }
  // Frequencies the tone detector listens at besides the tones', so that a tone near a signature's
  // frequency (350, 440 or 480 Hz near 425 Hz) is told apart from it.
  const std::vector<int> &GuardFrequencies() const { return guards_; }
  bool HasFaxCng() const { return faxCng_; }
  bool HasFaxCed() const { return faxCed_; }
  const RingSignature *Ring() const { return hasRing_ ? &ring_ : nullptr; }

 private:
  friend class SignatureParser;
  std::vector<ToneSignature> tones_;
  std::vector<int> guards_;
  bool faxCng_ = false;
  bool faxCed_ = false;
  bool hasRing_ = false;
  RingSignature ring_;
};

const char *ToString(SignatureEvent event);

}  // namespace quorvel
