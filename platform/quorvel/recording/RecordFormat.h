// The formats a port records in (SetRecordFormat). All are WAV files at 8 kHz, mono.
#pragma once

namespace quorvel {

enum RecordFormat : int {
  kRecordWavALaw = 1,    // G.711 A-law, 8 bits a sample
  kRecordWavPcm16 = 2,   // linear PCM, 16 bits a sample (the default)
  kRecordWavMuLaw = 3,   // G.711 mu-law, 8 bits a sample
  kRecordWavGsm610 = 4,  // GSM 06.10 full rate, 65 bytes per 320 samples
};

inline constexpr int kDefaultRecordFormat = kRecordWavPcm16;

bool IsValidRecordFormat(int format);
// The libsndfile format word of a valid format, 0 for another value.
int SndfileFormatOf(int format);

}  // namespace quorvel
