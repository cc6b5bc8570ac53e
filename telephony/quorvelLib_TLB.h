// The binding to the Quorvel telephony control: its identifiers, the class Tquorvel through which the
// program calls the control's operations by dispatch identifier, reads its properties and receives its
// events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"
#include "platform/vcl/OleCtrls.h"

namespace quorvelLib_TLB {

using com::WideString;
using vcl::TObject;

// The identifiers the control's type library declares.
extern const com::CLSID CLASS_quorvel;
extern const com::IID IID__Dquorvel;
extern const com::IID DIID__DquorvelEvents;

// Dispatch identifiers of _Dquorvel.
namespace dispid {
inline constexpr com::DISPID StartQuorvel = 1;
inline constexpr com::DISPID ShutdownQuorvel = 2;
inline constexpr com::DISPID ConfigPath = 7;
inline constexpr com::DISPID StockSigPath = 8;
inline constexpr com::DISPID EnableCallProgress = 14;
inline constexpr com::DISPID DisableCallProgress = 15;
inline constexpr com::DISPID ConfigurePort = 16;
inline constexpr com::DISPID SetRecordFormat = 24;
inline constexpr com::DISPID EnableAnswerDetection = 25;
inline constexpr com::DISPID DisableAnswerDetection = 26;
inline constexpr com::DISPID RecordFile = 36;
inline constexpr com::DISPID StopRecordFile = 37;
inline constexpr com::DISPID IsRecording = 40;
inline constexpr com::DISPID SetSilenceThreshold = 44;
inline constexpr com::DISPID GetPortCount = 119;
inline constexpr com::DISPID DriverEnabled = 155;
inline constexpr com::DISPID CreateCallProgress = 170;
inline constexpr com::DISPID DestroyCallProgress = 171;
inline constexpr com::DISPID EnableInputBuffer = 179;
inline constexpr com::DISPID DisableInputBuffer = 180;
inline constexpr com::DISPID EnableSilenceDetection = 187;
inline constexpr com::DISPID DisableSilenceDetection = 188;
inline constexpr com::DISPID GetErrorText = 224;
inline constexpr com::DISPID GetVersion = 252;
}  // namespace dispid

// A caller buffer that the control writes a zero-terminated single-byte text into.
using TTextBuffer = std::array<char, 256>;

// The method types of the event properties.
using TquorvelOnAfterPickup = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnBusyDetected = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnAfterDial = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnRingDetected = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnLineReady = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnLineOff = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnCalling = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnDialToneDetected = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnDigitDetected = std::function<void(TObject *ASender, short Port, short Digit)>;
using TquorvelOnAnswerDetected = std::function<void(TObject *ASender, short Port, short AnswerType)>;
using TquorvelOnDigitsReceived = std::function<void(TObject *ASender, short Port, short Status)>;
using TquorvelOnFaxDetected = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnAfterFlash = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnPlayStop = std::function<void(TObject *ASender, short Port, short StopStatus)>;
using TquorvelOnE1StateChange = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnE1GroupB = std::function<void(TObject *ASender, short Port, short Value)>;
using TquorvelOnPlayStart = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnMenu =
    std::function<void(TObject *ASender, short Port, const WideString &OptionSelected, short Status)>;
using TquorvelOnPrompt =
    std::function<void(TObject *ASender, short Port, const WideString &Value, short Status)>;
using TquorvelOnR2Received = std::function<void(TObject *ASender, short Port, short Signal)>;
using TquorvelOnCallerID = std::function<void(TObject *ASender, short Port, const WideString &Number)>;
using TquorvelOnRecordStart = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnRecordStop = std::function<void(TObject *ASender, short Port, short StopStatus)>;
using TquorvelOnRecording = std::function<void(TObject *ASender, short Port, int ElapsedTime)>;
using TquorvelOnCallStateChange = std::function<void(TObject *ASender, short Port, short Status)>;
using TquorvelOnAfterMakeCall = std::function<void(TObject *ASender, short Port, short Status)>;
using TquorvelOnLoggerEvent = std::function<void(TObject *ASender, short Port, short LoggerStatus)>;
using TquorvelOnE1Alarm =
    std::function<void(TObject *ASender, short Card, short E1Id, short AlarmCode, short AlarmData)>;
using TquorvelOnErrorDetected = std::function<void(TObject *ASender, short Card, short ErrorCode)>;
using TquorvelOnE1FramerResponse =
    std::function<void(TObject *ASender, short Card, short Data1, short Data2)>;
using TquorvelOnAudioSignalDetected = std::function<void(TObject *ASender, short Port, short SignalCode)>;
using TquorvelOnSilenceDetected = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnFlashDetected = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnGSMTimeout = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnGSMMessage = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnGSMSMSSent = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnGSMError = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnGSMSMSReceived = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnGSMReady = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnGSMSignalQuality = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnGSMReturnOK = std::function<void(TObject *ASender, short Port, short State)>;
using TquorvelOnGSMOtherCall = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnGSMMemory = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnGSMMemoryFull = std::function<void(TObject *ASender, short Port)>;
using TquorvelOnCallProgressTimeout = std::function<void(TObject *ASender, short Port)>;

class Tquorvel : public vcl::TOleControl {
 public:
  explicit Tquorvel(vcl::TComponent *AOwner);
  ~Tquorvel() override;
  std::string ClassName() const override { return "Tquorvel"; }

  // Operations of _Dquorvel. I2 arguments reach the control as their low 16 bits.
  short StartQuorvel();
  short ShutdownQuorvel();
  short EnableCallProgress(short Port, short Mode);
  short DisableCallProgress(short Port);
  short ConfigurePort(short Port, short Value1, short Value2);
  short SetRecordFormat(short Port, short Format);
  short EnableAnswerDetection(short Port);
  short DisableAnswerDetection(short Port);
  short RecordFile(short Port, const WideString &FileName, const WideString &Options);
  short StopRecordFile(short Port);
  bool IsRecording(short Port);
  short SetSilenceThreshold(short Port, short Threshold);
  short GetPortCount();
  short CreateCallProgress(short Port, const WideString &ConfigFile);
  short DestroyCallProgress(short Port);
  short EnableInputBuffer(short Port, short AutomaticGain);
  short DisableInputBuffer(short Port);
  short EnableSilenceDetection(short Port, int Time, short Mode);
  short DisableSilenceDetection(short Port);
  // The control writes the description of Code into Buffer; the buffer travels as a token (see BufferTokens).
  void GetErrorText(short Code, TTextBuffer &Buffer);
  // Which: 0 the driver library's version, 1 the control's.
  short GetVersion(TTextBuffer &Buffer, short Which);

  // Properties.
  bool DriverEnabled();
  WideString StockSigPath();
  void SetStockSigPath(const WideString &Value);
  WideString ConfigPath();
  void SetConfigPath(const WideString &Value);

  // The 45 event properties, in the order of the event interface.
  TquorvelOnAfterPickup OnAfterPickup;
  TquorvelOnBusyDetected OnBusyDetected;
  TquorvelOnAfterDial OnAfterDial;
  TquorvelOnRingDetected OnRingDetected;
  TquorvelOnLineReady OnLineReady;
  TquorvelOnLineOff OnLineOff;
  TquorvelOnCalling OnCalling;
  TquorvelOnDialToneDetected OnDialToneDetected;
  TquorvelOnDigitDetected OnDigitDetected;
  TquorvelOnAnswerDetected OnAnswerDetected;
  TquorvelOnDigitsReceived OnDigitsReceived;
  TquorvelOnFaxDetected OnFaxDetected;
  TquorvelOnAfterFlash OnAfterFlash;
  TquorvelOnPlayStop OnPlayStop;
  TquorvelOnE1StateChange OnE1StateChange;
  TquorvelOnE1GroupB OnE1GroupB;
  TquorvelOnPlayStart OnPlayStart;
  TquorvelOnMenu OnMenu;
  TquorvelOnPrompt OnPrompt;
  TquorvelOnR2Received OnR2Received;
  TquorvelOnCallerID OnCallerID;
  TquorvelOnRecordStart OnRecordStart;
  TquorvelOnRecordStop OnRecordStop;
  TquorvelOnRecording OnRecording;
  TquorvelOnCallStateChange OnCallStateChange;
  TquorvelOnAfterMakeCall OnAfterMakeCall;
  TquorvelOnLoggerEvent OnLoggerEvent;
  TquorvelOnE1Alarm OnE1Alarm;
  TquorvelOnErrorDetected OnErrorDetected;
  TquorvelOnE1FramerResponse OnE1FramerResponse;
  TquorvelOnAudioSignalDetected OnAudioSignalDetected;
  TquorvelOnSilenceDetected OnSilenceDetected;
  TquorvelOnFlashDetected OnFlashDetected;
  TquorvelOnGSMTimeout OnGSMTimeout;
  TquorvelOnGSMMessage OnGSMMessage;
  TquorvelOnGSMSMSSent OnGSMSMSSent;
  TquorvelOnGSMError OnGSMError;
  TquorvelOnGSMSMSReceived OnGSMSMSReceived;
  TquorvelOnGSMReady OnGSMReady;
  TquorvelOnGSMSignalQuality OnGSMSignalQuality;
  TquorvelOnGSMReturnOK OnGSMReturnOK;
  TquorvelOnGSMOtherCall OnGSMOtherCall;
  TquorvelOnGSMMemory OnGSMMemory;
  TquorvelOnGSMMemoryFull OnGSMMemoryFull;
  TquorvelOnCallProgressTimeout OnCallProgressTimeout;

  bool SetPublishedEvent(std::string_view name, const std::any &method) override;

  // The event table: dispatch identifiers in slot order.
  static constexpr int EventCount = 45;
  static const std::array<com::DISPID, EventCount> &EventDispIDs();

 protected:
  void InitControlData() override;
  void DispatchEvent(int slot, const com::DispParams &params) override;

 private:
  // The control's default interface, queried once and kept until the instance is destroyed.
  com::ComPtr<com::IDispatch> ControlInterface();
  com::Variant Call(com::DISPID id, std::vector<com::Variant> args);
  short CallCode(com::DISPID id, std::vector<com::Variant> args);

  com::ComPtr<com::IDispatch> FIntf;
};

}  // namespace quorvelLib_TLB
