// The control's identity, as its type library declares it: the class, its default dispatch interface
// _Dquorvel and its event interface _DquorvelEvents, and the dispatch identifiers of _Dquorvel.
#pragma once

#include "platform/com/Types.h"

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

namespace dispid {

inline constexpr com::DISPID kStartQuorvel = 1;
inline constexpr com::DISPID kShutdownQuorvel = 2;
inline constexpr com::DISPID kConfigPath = 7;
inline constexpr com::DISPID kStockSigPath = 8;
inline constexpr com::DISPID kEnableCallProgress = 14;
inline constexpr com::DISPID kDisableCallProgress = 15;
inline constexpr com::DISPID kConfigurePort = 16;
inline constexpr com::DISPID kSetRecordFormat = 24;
inline constexpr com::DISPID kEnableAnswerDetection = 25;
inline constexpr com::DISPID kDisableAnswerDetection = 26;
inline constexpr com::DISPID kRecordFile = 36;
inline constexpr com::DISPID kStopRecordFile = 37;
inline constexpr com::DISPID kIsRecording = 40;
inline constexpr com::DISPID kSetSilenceThreshold = 44;
inline constexpr com::DISPID kGetPortCount = 119;
inline constexpr com::DISPID kDriverEnabled = 155;
inline constexpr com::DISPID kCreateCallProgress = 170;
inline constexpr com::DISPID kDestroyCallProgress = 171;
inline constexpr com::DISPID kEnableInputBuffer = 179;
inline constexpr com::DISPID kDisableInputBuffer = 180;
inline constexpr com::DISPID kEnableSilenceDetection = 187;
inline constexpr com::DISPID kDisableSilenceDetection = 188;
inline constexpr com::DISPID kGetErrorText = 224;
inline constexpr com::DISPID kGetVersion = 252;

}  // namespace dispid

inline constexpr char kControlVersion[] = "Quorvel Control 4.0.0";

}  // namespace quorvel
