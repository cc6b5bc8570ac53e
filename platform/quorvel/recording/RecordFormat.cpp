#include "platform/quorvel/recording/RecordFormat.h"

#include <sndfile.h>

namespace quorvel {

int SndfileFormatOf(int format) {
  switch (format) {
    case kRecordWavALaw:
      return SF_FORMAT_WAV | SF_FORMAT_ALAW;
    case kRecordWavPcm16:
      return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case kRecordWavMuLaw:
      return SF_FORMAT_WAV | SF_FORMAT_ULAW;
    case kRecordWavGsm610:
      return SF_FORMAT_WAV | SF_FORMAT_GSM610;
  }
  return 0;
}

bool IsValidRecordFormat(int format) {
  return SndfileFormatOf(format) != 0;
}

}  // namespace quorvel
