// The identifiers of the control's event interface.
#pragma once

namespace quorvel::events {

// Gives names to the event numbers that PortEventShape switches over to tell which argument
// follows Port. The numbering has gaps, for instance from 914 to 924, so it cannot be looped over
// as a range. Values must stay distinct, because two equal case labels in that switch would not
// compile.
inline constexpr int kAfterPickup = 901;
inline constexpr int kBusyDetected = 902;
inline constexpr int kAfterDial = 903;
inline constexpr int kRingDetected = 904;
inline constexpr int kLineReady = 905;
inline constexpr int kLineOff = 906;
inline constexpr int kCalling = 907;
inline constexpr int kDialToneDetected = 908;
inline constexpr int kDigitDetected = 909;
inline constexpr int kAnswerDetected = 910;
inline constexpr int kDigitsReceived = 911;
inline constexpr int kFaxDetected = 912;
inline constexpr int kAfterFlash = 913;
inline constexpr int kPlayStop = 914;
// Has no case in PortEventShape, which therefore answers false for it.
inline constexpr int kCallerID = 924;
inline constexpr int kRecordStart = 925;
inline constexpr int kRecordStop = 926;
inline constexpr int kRecording = 927;
inline constexpr int kCallStateChange = 928;
inline constexpr int kErrorDetected = 932;
inline constexpr int kAudioSignalDetected = 934;
inline constexpr int kSilenceDetected = 935;
inline constexpr int kFlashDetected = 936;
inline constexpr int kCallProgressTimeout = 948;

}  // namespace quorvel::events
