// The two sides of the control's interface against each other: every operation the binding sends is one
// the real control takes, with the same identifier, argument count and argument types; every event slot
// of the binding takes the arguments its row declares; the test control names what the rows name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Errors.h"
#include "platform/quorvel/control/PortEventDispatch.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
#include "platform/vcl/Forms.h"
#include "telephony/quorvelLib_TLB.h"
#include "tests/support/TestControl.h"

namespace {

using namespace quorvelLib_TLB;
using com::Variant;
using quorvel::iface::Type;

// A value of each type that the control takes as an argument of that type.
template <Type T>
Parameter<T> Sample() {
  static TTextBuffer buffer{};
  static const WideString text(u"x.cfg");
  if constexpr (T == Type::I2) {
    return 1;
  } else if constexpr (T == Type::I4) {
    return 1000;
  } else if constexpr (T == Type::BSTR) {
    return text;
  } else {
    return buffer;
  }
}

Variant SampleVariant(Type type) {
  switch (type) {
    case Type::I2:
      return Variant::I2(1);
    case Type::BSTR:
      return Variant::Bstr(WideString(u"x"));
    default:
      return Variant::I4(1);
  }
}

// The real control, created through the class registry, with a board configuration that cannot be
// read: StartQuorvel answers its error code instead of starting lines.
class RealControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char *old = std::getenv("QUORVEL_CONFIG")) oldConfig_ = old;
    setenv("QUORVEL_CONFIG", "/nonexistent/quorvel.conf", 1);
    vcl::Application->Initialize();
  }
  void TearDown() override {
    if (oldConfig_) {
      setenv("QUORVEL_CONFIG", oldConfig_->c_str(), 1);
    } else {
      unsetenv("QUORVEL_CONFIG");
    }
  }

 private:
  std::optional<std::string> oldConfig_;
};

// The host's binding over the real control.
class BindingOverTheControl : public RealControl {
 protected:
  void SetUp() override {
    RealControl::SetUp();
    qvel = std::make_unique<Tquorvel>(nullptr);
    qvel->Loaded();
  }
  void TearDown() override {
    qvel.reset();
    RealControl::TearDown();
  }
  std::unique_ptr<Tquorvel> qvel;
};

TEST_F(BindingOverTheControl, EveryOperationOfTheBindingIsOneTheControlTakes) {
  // A disagreement on an identifier, a count or a type is an automation error that the binding raises.
  std::vector<std::string> rejected;
#define QUORVEL_SAMPLE(type, name) Sample<Type::type>()
#define QUORVEL_CALL(name, id, result, ...)                                 \
  try {                                                                     \
    (void)qvel->name(__VA_OPT__(QUORVEL_MAP(QUORVEL_SAMPLE, __VA_ARGS__))); \
  } catch (const com::Exception &e) {                                       \
    rejected.push_back(std::string(#name) + ": " + e.what());               \
  }
  QUORVEL_OPERATIONS(QUORVEL_CALL)
#undef QUORVEL_CALL
#undef QUORVEL_SAMPLE
  EXPECT_EQ(rejected, std::vector<std::string>{});
}

using ControlDispatch = RealControl;

TEST_F(ControlDispatch, EveryRowIsCheckedForItsArgumentCountAndTypes) {
  com::ComPtr<com::IDispatch> control;
  ASSERT_EQ(com::CoCreateInstance(quorvel::CLSID_quorvel, quorvel::IID__Dquorvel, control.PutVoid()),
            com::S_OK);
  for (const auto &op : quorvel::iface::kOperations) {
    SCOPED_TRACE(std::string(op.name));
    std::vector<Variant> args;
    for (std::size_t i = 0; i < op.argumentCount; ++i) args.push_back(SampleVariant(op.arguments[i]));
    Variant result;
    com::ExcepInfo info;
    EXPECT_EQ(control->Invoke(op.id, com::DISPATCH_METHOD, com::DispParams{args}, &result, &info), com::S_OK);
    // The result has the row's type.
    const com::VARTYPE expected = op.result == Type::I2     ? com::VT_I2
                                  : op.result == Type::BOOL ? com::VT_BOOL
                                                            : com::VT_EMPTY;
    EXPECT_EQ(result.Type(), expected);

    std::vector<Variant> more = args;
    more.push_back(Variant::I2(1));
    EXPECT_EQ(control->Invoke(op.id, com::DISPATCH_METHOD, com::DispParams{more}, &result, &info),
              com::DISP_E_BADPARAMCOUNT);
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::vector<Variant> wrong = args;
      wrong[i] = op.arguments[i] == Type::BSTR ? Variant::I2(1) : Variant::Bstr(WideString(u"1"));
      EXPECT_EQ(control->Invoke(op.id, com::DISPATCH_METHOD, com::DispParams{wrong}, &result, &info),
                com::DISP_E_TYPEMISMATCH)
          << "argument " << i;
    }
  }
}

// The binding's event slots over the test control, which fires whatever it is told to.
class EventSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl::Application->Initialize();
    qvel = std::make_unique<Tquorvel>(nullptr);
    qvel->Loaded();
    control = testsupport::TestControl::Current();
    ASSERT_NE(control, nullptr);
  }
  testsupport::TestControlRegistration registration;
  std::unique_ptr<Tquorvel> qvel;
  testsupport::TestControl *control = nullptr;
};

TEST_F(EventSlots, EverySlotTakesTheArgumentsOfItsRowInTheRowsOrder) {
  ASSERT_EQ(Tquorvel::EventDispIDs().size(), std::size(quorvel::iface::kEvents));
  std::map<com::DISPID, int> heard;
#define QUORVEL_HANDLER(name, id, ...) qvel->On##name = [&](vcl::TObject *, auto...) { ++heard[id]; };
  QUORVEL_EVENTS(QUORVEL_HANDLER)
#undef QUORVEL_HANDLER
  std::size_t slot = 0;
  for (const auto &event : quorvel::iface::kEvents) {
    SCOPED_TRACE(std::string(event.name));
    EXPECT_EQ(Tquorvel::EventDispIDs()[slot++], event.id);
    std::vector<Variant> args;
    for (std::size_t i = 0; i < event.argumentCount; ++i) args.push_back(SampleVariant(event.arguments[i]));
    control->Fire(event.id, args);
    EXPECT_EQ(heard[event.id], 1);
  }
}

TEST(TestControlNames, TheTestControlNamesEveryOperationAndPropertyAsItsRow) {
  using Rows = std::span<const quorvel::iface::Member>;
  for (const Rows rows : {Rows(quorvel::iface::kOperations), Rows(quorvel::iface::kProperties)}) {
    for (const auto &row : rows) EXPECT_EQ(testsupport::OperationName(row.id), row.name);
  }
}

// The identifiers on the wire, written out once: a peer that was built against the control, and every
// stored script of calls, names members by these numbers. A row whose identifier moves breaks them all.
TEST(WireContract, EveryMemberKeepsItsDispatchIdentifier) {
  // clang-format off
  const std::map<std::string_view, com::DISPID> methods{
      {"StartQuorvel", 1}, {"ShutdownQuorvel", 2}, {"EnableCallProgress", 14}, {"DisableCallProgress", 15},
      {"ConfigurePort", 16}, {"SetRecordFormat", 24}, {"EnableAnswerDetection", 25},
      {"DisableAnswerDetection", 26}, {"RecordFile", 36}, {"StopRecordFile", 37}, {"IsRecording", 40},
      {"SetSilenceThreshold", 44}, {"GetPortCount", 119}, {"CreateCallProgress", 170},
      {"DestroyCallProgress", 171}, {"EnableInputBuffer", 179}, {"DisableInputBuffer", 180},
      {"EnableSilenceDetection", 187}, {"DisableSilenceDetection", 188}, {"GetErrorText", 224},
      {"GetVersion", 252}, {"ConfigPath", 7}, {"StockSigPath", 8}, {"DriverEnabled", 155}};
  const std::map<std::string_view, com::DISPID> events{
      {"AfterPickup", 901}, {"BusyDetected", 902}, {"AfterDial", 903}, {"RingDetected", 904},
      {"LineReady", 905}, {"LineOff", 906}, {"Calling", 907}, {"DialToneDetected", 908},
      {"DigitDetected", 909}, {"AnswerDetected", 910}, {"DigitsReceived", 911}, {"FaxDetected", 912},
      {"AfterFlash", 913}, {"PlayStop", 914}, {"E1StateChange", 918}, {"E1GroupB", 919}, {"PlayStart", 920},
      {"Menu", 921}, {"Prompt", 922}, {"R2Received", 923}, {"CallerID", 924}, {"RecordStart", 925},
      {"RecordStop", 926}, {"Recording", 927}, {"CallStateChange", 928}, {"AfterMakeCall", 929},
      {"LoggerEvent", 930}, {"E1Alarm", 931}, {"ErrorDetected", 932}, {"E1FramerResponse", 933},
      {"AudioSignalDetected", 934}, {"SilenceDetected", 935}, {"FlashDetected", 936}, {"GSMTimeout", 937},
      {"GSMMessage", 938}, {"GSMSMSSent", 939}, {"GSMError", 940}, {"GSMSMSReceived", 941}, {"GSMReady", 942},
      {"GSMSignalQuality", 943}, {"GSMReturnOK", 944}, {"GSMOtherCall", 945}, {"GSMMemory", 946},
      {"GSMMemoryFull", 947}, {"CallProgressTimeout", 948}};
  // clang-format on
  const auto check = [](std::span<const quorvel::iface::Member> rows,
                        const std::map<std::string_view, com::DISPID> &wire) {
    std::map<std::string_view, com::DISPID> declared;
    for (const auto &row : rows) declared[row.name] = row.id;
    EXPECT_EQ(rows.size(), wire.size());
    EXPECT_EQ(declared, wire);
  };
  std::vector<quorvel::iface::Member> members(std::begin(quorvel::iface::kOperations),
                                              std::end(quorvel::iface::kOperations));
  members.insert(members.end(), std::begin(quorvel::iface::kProperties),
                 std::end(quorvel::iface::kProperties));
  check(members, methods);
  check(quorvel::iface::kEvents, events);
}

// Each kind of port event that the board raises becomes one event on the wire, whose row takes the Port
// and, for the kinds that carry one, the value: the digit, the answer type, the silence state, the seconds
// recorded (an I4), the stop status.
TEST(WireContract, EveryPortEventKindRaisesItsEvent) {
  using quorvel::PortEventKind;
  struct Row {
    PortEventKind kind;
    std::string_view event;
    com::DISPID id;
    std::optional<Type> value;
  };
  // clang-format off
  const Row rows[] = {
      {PortEventKind::kDigit, "DigitDetected", 909, Type::I2},
      {PortEventKind::kDialTone, "DialToneDetected", 908, std::nullopt},
      {PortEventKind::kRingback, "Calling", 907, std::nullopt},
      {PortEventKind::kBusy, "BusyDetected", 902, std::nullopt},
      {PortEventKind::kFax, "FaxDetected", 912, std::nullopt},
      {PortEventKind::kRing, "RingDetected", 904, std::nullopt},
      {PortEventKind::kCallProgressTimeout, "CallProgressTimeout", 948, std::nullopt},
      {PortEventKind::kAnswer, "AnswerDetected", 910, Type::I2},
      {PortEventKind::kSilence, "SilenceDetected", 935, Type::I2},
      {PortEventKind::kRecordStart, "RecordStart", 925, std::nullopt},
      {PortEventKind::kRecording, "Recording", 927, Type::I4},
      {PortEventKind::kRecordStop, "RecordStop", 926, Type::I2},
  };
  // clang-format on
  ASSERT_EQ(std::size(rows), std::size(quorvel::kPortEventDispatch));
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.event));
    EXPECT_EQ(quorvel::EventIdOf(row.kind), row.id);
    const auto member = std::find_if(std::begin(quorvel::iface::kEvents), std::end(quorvel::iface::kEvents),
                                     [&](const quorvel::iface::Member &m) { return m.id == row.id; });
    ASSERT_NE(member, std::end(quorvel::iface::kEvents));
    EXPECT_EQ(member->name, row.event);
    EXPECT_EQ(member->argumentNames[0], "Port");
    EXPECT_EQ(member->argumentCount, row.value ? 2u : 1u);
    if (row.value) {
      EXPECT_EQ(member->arguments[1], *row.value);
    }
  }
}

}  // namespace
