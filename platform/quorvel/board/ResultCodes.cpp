#include "platform/quorvel/board/ResultCodes.h"

namespace quorvel {

std::string DescribeResultCode(int code) {
  switch (code) {
    case kOk:
      return "success";
    case kNotStarted:
      return "the driver is not started";
    case kNoSuchPort:
      return "no such port";
    case kBadArgument:
      return "bad argument";
    case kFileError:
      return "file error";
    case kConfigError:
      return "configuration error";
    case kAlreadyRecording:
      return "the port is already recording";
    case kNotRecording:
      return "the port is not recording";
    case kAlreadyStarted:
      return "the driver is already started";
    case kFileExists:
      return "the recording file already exists";
    case kNoCallProgress:
      return "call progress has not been created on this port";
    case kSignatureError:
      return "call-progress signature file error";
    case kSourceError:
      return "line source error";
    case kInputNotRunning:
      return "the port's input buffer is not enabled";
    case kBadBuffer:
      return "the buffer token is not valid";
    case kInternalError:
      return "internal error";
  }
  return "unknown result code " + std::to_string(code);
}

}  // namespace quorvel
