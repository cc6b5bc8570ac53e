// The control's interface, described once: its class and interface identifiers, the operations of its
// default dispatch interface _Dquorvel with their argument and result types, its properties, and the
// events of _DquorvelEvents with their arguments. The binding (telephony/) and the control
// (platform/quorvel/control/) each build their own tables and code from these rows; neither includes the
// other. Adding an operation or an event is adding its row here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/com/Types.h"
#include "platform/quorvel/interface/RowMacros.h"

namespace quorvel {

// Constant-initialised, so that a static registration in another file may use them.
// {6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4C1}
inline constexpr com::CLSID CLSID_quorvel{
    0x6B3C9A41, 0x2E7D, 0x4F1A, {0x9C, 0x35, 0x8D, 0x2E, 0x71, 0xB0, 0xA4, 0xC1}};
// {6B3C9A42-2E7D-4F1A-9C35-8D2E71B0A4C1}
inline constexpr com::IID IID__Dquorvel{
    0x6B3C9A42, 0x2E7D, 0x4F1A, {0x9C, 0x35, 0x8D, 0x2E, 0x71, 0xB0, 0xA4, 0xC1}};
// {6B3C9A43-2E7D-4F1A-9C35-8D2E71B0A4C1}
inline constexpr com::IID DIID__DquorvelEvents{
    0x6B3C9A43, 0x2E7D, 0x4F1A, {0x9C, 0x35, 0x8D, 0x2E, 0x71, 0xB0, 0xA4, 0xC1}};

// The control serves ports 1 to kMaxPorts; a port number is a Port argument of its operations and events.
inline constexpr int kMaxPorts = 60;

namespace iface {

// The automation types that cross the interface. Buffer is a caller's text buffer, lent for the call and
// sent as an I4 token (platform/com/BufferTokens.h); None is the result of an operation that answers
// nothing.
enum class Type { I2, I4, BOOL, BSTR, Buffer, None };

}  // namespace iface
}  // namespace quorvel

// The operations of _Dquorvel: X(Name, dispatch id, result type, (argument type, argument name)...).
// One row per member; the rows are a table, laid out by hand.
// clang-format off
#define QUORVEL_OPERATIONS(X)                                                      \
  X(StartQuorvel, 1, I2)                                                           \
  X(ShutdownQuorvel, 2, I2)                                                        \
  X(EnableCallProgress, 14, I2, (I2, Port), (I2, Mode))                            \
  X(DisableCallProgress, 15, I2, (I2, Port))                                       \
  X(ConfigurePort, 16, I2, (I2, Port), (I2, Value1), (I2, Value2))                 \
  X(SetRecordFormat, 24, I2, (I2, Port), (I2, Format))                             \
  X(EnableAnswerDetection, 25, I2, (I2, Port))                                     \
  X(DisableAnswerDetection, 26, I2, (I2, Port))                                    \
  X(RecordFile, 36, I2, (I2, Port), (BSTR, FileName), (BSTR, Options))             \
  X(StopRecordFile, 37, I2, (I2, Port))                                            \
  X(IsRecording, 40, BOOL, (I2, Port))                                             \
  X(SetSilenceThreshold, 44, I2, (I2, Port), (I2, Threshold))                      \
  X(GetPortCount, 119, I2)                                                         \
  X(CreateCallProgress, 170, I2, (I2, Port), (BSTR, ConfigFile))                   \
  X(DestroyCallProgress, 171, I2, (I2, Port))                                      \
  X(EnableInputBuffer, 179, I2, (I2, Port), (I2, AutomaticGain))                   \
  X(DisableInputBuffer, 180, I2, (I2, Port))                                       \
  X(EnableSilenceDetection, 187, I2, (I2, Port), (I4, Time), (I2, Mode))           \
  X(DisableSilenceDetection, 188, I2, (I2, Port))                                  \
  X(GetErrorText, 224, None, (I2, Code), (Buffer, Buffer))                         \
  X(GetVersion, 252, I2, (Buffer, Buffer), (I2, Which))

// The properties of _Dquorvel: X(Name, dispatch id, type, writable).
#define QUORVEL_PROPERTIES(X)         \
  X(ConfigPath, 7, BSTR, true)        \
  X(StockSigPath, 8, BSTR, true)      \
  X(DriverEnabled, 155, BOOL, false)

// The events of _DquorvelEvents, in the order of the interface: X(Name, dispatch id, (type, name)...).
#define QUORVEL_EVENTS(X)                                                                   \
  X(AfterPickup, 901, (I2, Port))                                                           \
  X(BusyDetected, 902, (I2, Port))                                                          \
  X(AfterDial, 903, (I2, Port))                                                             \
  X(RingDetected, 904, (I2, Port))                                                          \
  X(LineReady, 905, (I2, Port))                                                             \
  X(LineOff, 906, (I2, Port))                                                               \
  X(Calling, 907, (I2, Port))                                                               \
  X(DialToneDetected, 908, (I2, Port))                                                      \
  X(DigitDetected, 909, (I2, Port), (I2, Digit))                                            \
  X(AnswerDetected, 910, (I2, Port), (I2, AnswerType))                                      \
  X(DigitsReceived, 911, (I2, Port), (I2, Status))                                          \
  X(FaxDetected, 912, (I2, Port))                                                           \
  X(AfterFlash, 913, (I2, Port))                                                            \
  X(PlayStop, 914, (I2, Port), (I2, StopStatus))                                            \
  X(E1StateChange, 918, (I2, Port), (I2, State))                                            \
  X(E1GroupB, 919, (I2, Port), (I2, Value))                                                 \
  X(PlayStart, 920, (I2, Port))                                                             \
  X(Menu, 921, (I2, Port), (BSTR, OptionSelected), (I2, Status))                            \
  X(Prompt, 922, (I2, Port), (BSTR, Value), (I2, Status))                                   \
  X(R2Received, 923, (I2, Port), (I2, Signal))                                              \
  X(CallerID, 924, (I2, Port), (BSTR, Number))                                              \
  X(RecordStart, 925, (I2, Port))                                                           \
  X(RecordStop, 926, (I2, Port), (I2, StopStatus))                                          \
  X(Recording, 927, (I2, Port), (I4, ElapsedTime))                                          \
  X(CallStateChange, 928, (I2, Port), (I2, Status))                                         \
  X(AfterMakeCall, 929, (I2, Port), (I2, Status))                                           \
  X(LoggerEvent, 930, (I2, Port), (I2, LoggerStatus))                                       \
  X(E1Alarm, 931, (I2, Card), (I2, E1Id), (I2, AlarmCode), (I2, AlarmData))                 \
  X(ErrorDetected, 932, (I2, Card), (I2, ErrorCode))                                        \
  X(E1FramerResponse, 933, (I2, Card), (I2, Data1), (I2, Data2))                            \
  X(AudioSignalDetected, 934, (I2, Port), (I2, SignalCode))                                 \
  X(SilenceDetected, 935, (I2, Port), (I2, State))                                          \
  X(FlashDetected, 936, (I2, Port))                                                         \
  X(GSMTimeout, 937, (I2, Port), (I2, State))                                               \
  X(GSMMessage, 938, (I2, Port), (I2, State))                                               \
  X(GSMSMSSent, 939, (I2, Port))                                                            \
  X(GSMError, 940, (I2, Port), (I2, State))                                                 \
  X(GSMSMSReceived, 941, (I2, Port))                                                        \
  X(GSMReady, 942, (I2, Port), (I2, State))                                                 \
  X(GSMSignalQuality, 943, (I2, Port))                                                      \
  X(GSMReturnOK, 944, (I2, Port), (I2, State))                                              \
  X(GSMOtherCall, 945, (I2, Port))                                                          \
  X(GSMMemory, 946, (I2, Port))                                                             \
  X(GSMMemoryFull, 947, (I2, Port))                                                         \
  X(CallProgressTimeout, 948, (I2, Port))
// clang-format on

namespace quorvel::iface {

// The rows as data, for checks that walk the whole interface.
inline constexpr std::size_t kMaxArguments = 4;

struct Member {
  std::string_view name;
  com::DISPID id;
  Type result;  // an operation's result, a property's type; None for an event
  std::size_t argumentCount;
  std::array<Type, kMaxArguments> arguments;
  std::array<std::string_view, kMaxArguments> argumentNames;
};

// clang-format off
#define QUORVEL_MEMBER_TYPES(...) {__VA_OPT__(QUORVEL_MAP(QUORVEL_TYPE_OF, __VA_ARGS__))}
#define QUORVEL_MEMBER_NAME_OF(type, name) #name
#define QUORVEL_MEMBER_NAMES(...) {__VA_OPT__(QUORVEL_MAP(QUORVEL_MEMBER_NAME_OF, __VA_ARGS__))}
#define QUORVEL_OPERATION_ROW(name, id, result, ...)                                                 \
  Member{#name, id, Type::result, QUORVEL_COUNT(__VA_ARGS__), QUORVEL_MEMBER_TYPES(__VA_ARGS__), \
         QUORVEL_MEMBER_NAMES(__VA_ARGS__)},
#define QUORVEL_PROPERTY_ROW(name, id, type, writable) Member{#name, id, Type::type, 0, {}, {}},
#define QUORVEL_EVENT_ROW(name, id, ...) QUORVEL_OPERATION_ROW(name, id, None, __VA_ARGS__)
// clang-format on

inline constexpr Member kOperations[] = {QUORVEL_OPERATIONS(QUORVEL_OPERATION_ROW)};
inline constexpr Member kProperties[] = {QUORVEL_PROPERTIES(QUORVEL_PROPERTY_ROW)};
inline constexpr Member kEvents[] = {QUORVEL_EVENTS(QUORVEL_EVENT_ROW)};

#undef QUORVEL_EVENT_ROW
#undef QUORVEL_PROPERTY_ROW
#undef QUORVEL_OPERATION_ROW
#undef QUORVEL_MEMBER_NAMES
#undef QUORVEL_MEMBER_NAME_OF
#undef QUORVEL_MEMBER_TYPES

}  // namespace quorvel::iface

// The control's names for the identifiers: quorvel::dispid::kStartQuorvel, quorvel::events::kRingDetected.
namespace quorvel::dispid {
#define QUORVEL_DISPID_CONSTANT(name, id, ...) inline constexpr com::DISPID k##name = id;
QUORVEL_OPERATIONS(QUORVEL_DISPID_CONSTANT)
QUORVEL_PROPERTIES(QUORVEL_DISPID_CONSTANT)
#undef QUORVEL_DISPID_CONSTANT
}  // namespace quorvel::dispid

namespace quorvel::events {
#define QUORVEL_EVENT_CONSTANT(name, id, ...) inline constexpr int k##name = id;
QUORVEL_EVENTS(QUORVEL_EVENT_CONSTANT)
#undef QUORVEL_EVENT_CONSTANT
}  // namespace quorvel::events
