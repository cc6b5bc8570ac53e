// The board's result codes: every operation of the control answers one of these (0 is success). The
// README lists them with what each one means to a caller.
#pragma once

#include <string>

namespace quorvel {

enum ResultCode : int {
  kOk = 0,
  kNotStarted = -1,        // the driver is not started
  kNoSuchPort = -2,        // the port number is not one of 1..GetPortCount
  kBadArgument = -3,       // a mode, format, flag, time or threshold out of its range
  kFileError = -4,         // a recording file cannot be created or written
  kConfigError = -5,       // the board's configuration file cannot be read or is malformed
  kAlreadyRecording = -6,  // RecordFile on a port that records
  kNotRecording = -7,      // StopRecordFile on a port that does not record
  kAlreadyStarted = -8,    // StartQuorvel on a started driver
  kFileExists = -9,        // RecordFile into a file that already exists (it is never overwritten)
  kNoCallProgress = -10,   // EnableCallProgress before CreateCallProgress
  kSignatureError = -11,   // the call-progress signature file is missing or malformed
  kSourceError = -12,      // a port's line source cannot be opened or started
  kInputNotRunning = -13,  // RecordFile on a port whose input buffer is disabled
  kBadBuffer = -14,        // GetVersion with a buffer token that is not lent
  kInternalError = -15,    // an unexpected failure inside the board (out of memory, ...)
};

// The fixed one-line description of a code ("no such port"); a code the board never answers gets
// "unknown result code N".
std::string DescribeResultCode(int code);

}  // namespace quorvel
