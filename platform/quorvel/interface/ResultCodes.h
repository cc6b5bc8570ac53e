// The board's result codes: every operation of the control answers one of these (0 is success). The
// README lists them with what each one means to a caller. One row per code: its name, its value and the
// fixed one-line description that GetErrorText writes.
#pragma once

#include <string>

// clang-format off
#define QUORVEL_RESULT_CODES(X)                                                                              \
  X(kOk, 0, "success")                                                                                       \
  X(kNotStarted, -1, "the driver is not started")                                                            \
  X(kNoSuchPort, -2, "no such port")                             /* not one of 1..GetPortCount */            \
  X(kBadArgument, -3, "bad argument")                            /* a mode, format, flag, time, threshold */ \
  X(kFileError, -4, "file error")                                /* cannot create or write a recording */    \
  X(kConfigError, -5, "configuration error")                     /* the board's configuration file */        \
  X(kAlreadyRecording, -6, "the port is already recording")      /* RecordFile on a port that records */     \
  X(kNotRecording, -7, "the port is not recording")              /* StopRecordFile on one that does not */   \
  X(kAlreadyStarted, -8, "the driver is already started")                                                    \
  X(kFileExists, -9, "the recording file already exists")        /* it is never overwritten */               \
  X(kNoCallProgress, -10, "call progress has not been created on this port")                                 \
  X(kSignatureError, -11, "call-progress signature file error")  /* missing or malformed */                  \
  X(kSourceError, -12, "line source error")                      /* cannot be opened or started */           \
  X(kInputNotRunning, -13, "the port's input buffer is not enabled")                                         \
  X(kBadBuffer, -14, "the buffer token is not valid")            /* GetVersion with a token not lent */      \
  X(kInternalError, -15, "internal error")                       /* out of memory, ... */
// clang-format on

namespace quorvel {

enum ResultCode : int {
#define QUORVEL_RESULT_CODE_ENUMERATOR(name, value, text) name = value,
  QUORVEL_RESULT_CODES(QUORVEL_RESULT_CODE_ENUMERATOR)
#undef QUORVEL_RESULT_CODE_ENUMERATOR
};

// The fixed one-line description of a code ("no such port"); a code the board never answers gets
// "unknown result code N".
inline std::string DescribeResultCode(int code) {
  switch (code) {
#define QUORVEL_RESULT_CODE_TEXT(name, value, text) \
  case name:                                        \
    return text;
    QUORVEL_RESULT_CODES(QUORVEL_RESULT_CODE_TEXT)
#undef QUORVEL_RESULT_CODE_TEXT
  }
  return "unknown result code " + std::to_string(code);
}

}  // namespace quorvel
