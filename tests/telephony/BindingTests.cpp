// The binding to the telephony control: operations by dispatch identifier with their argument types,
// the cached interface, the event table and the failure rules.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "platform/com/BufferTokens.h"
#include "platform/com/Errors.h"
#include "platform/vcl/Forms.h"
#include "telephony/quorvelLib_TLB.h"
#include "tests/support/TestControl.h"

namespace {

using namespace quorvelLib_TLB;
using com::Variant;
namespace ev = quorvel::events;
using testsupport::TestControl;
using vcl::Application;

// Loads a real Tquorvel against a TestControl and catches message boxes. registration is a member,
// so the factory is in place before SetUp runs, and it outlives qvel, which TearDown destroys
// first. control is a plain pointer to what qvel holds and must not be used after that.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    Application->SetDialogHook([this](const vcl::DialogRequest &r) {
      dialogs.push_back(r);
      return vcl::IDOK;
    });
    qvel = std::make_unique<Tquorvel>(nullptr);
    qvel->SetControlDataBlock({1, 2, 3});
    qvel->Loaded();
    // Loaded creates the control through the registered factory, so Current is only meaningful
    // from here on; the data block has to be set before it.
    control = TestControl::Current();
    ASSERT_NE(control, nullptr);
  }
  void TearDown() override {
    qvel.reset();
    // The hook captures this fixture, which is about to be destroyed while Application lives on.
    Application->SetDialogHook({});
  }

  testsupport::TestControlRegistration registration;
  std::unique_ptr<Tquorvel> qvel;
  TestControl *control = nullptr;
  std::vector<vcl::DialogRequest> dialogs;
};

TEST_F(BindingTest, TheHostCreatesTheControlWithItsBlockAndConnectsItsEvents) {
  ASSERT_TRUE(control->loadedBlock);
  EXPECT_EQ(*control->loadedBlock, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(control->HasEventSink());
  // The positions fix the order of the table as well as its size: 13 and 14 are neighbours, and 44
  // is the last of 45.
  EXPECT_EQ(Tquorvel::EventDispIDs().size(), 45u);
  EXPECT_EQ(Tquorvel::EventDispIDs()[13], ev::kPlayStop);
  EXPECT_EQ(Tquorvel::EventDispIDs()[14], ev::kE1StateChange);
  EXPECT_EQ(Tquorvel::EventDispIDs()[44], ev::kCallProgressTimeout);
}

TEST_F(BindingTest, OperationsTravelByDispatchIdentifierWithTheirArgumentTypes) {
  qvel->StartQuorvel();
  qvel->EnableSilenceDetection(3, 8000, 1);
  qvel->RecordFile(2, WideString::FromUtf8("/tmp/Gravação.wav"), WideString());
  // 65500 does not fit a short and becomes 65500 - 65536 = -36, which is checked below.
  qvel->SetSilenceThreshold(1, static_cast<short>(65500));
  qvel->GetPortCount();
  ASSERT_EQ(control->calls.size(), 5u);
  const auto &start = control->calls[0];
  EXPECT_EQ(start.dispid, dispid::StartQuorvel);
  EXPECT_EQ(start.flags, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET);
  const auto &silence = control->calls[1];
  EXPECT_EQ(silence.dispid, dispid::EnableSilenceDetection);
  EXPECT_EQ(silence.flags, com::DISPATCH_METHOD);
  EXPECT_EQ(silence.args, (std::vector<Variant>{Variant::I2(3), Variant::I4(8000), Variant::I2(1)}));
  const auto &record = control->calls[2];
  EXPECT_EQ(record.args,
            (std::vector<Variant>{Variant::I2(2), Variant::Bstr(WideString(u"/tmp/Gravação.wav")),
                                  Variant::Bstr(WideString())}));
  EXPECT_EQ(control->calls[3].args[1], Variant::I2(-36));  // the low 16 bits of 65500
  EXPECT_EQ(control->calls[4].flags, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET);
}

TEST_F(BindingTest, ResultsAreTakenAsTheirTypesLow16Bits) {
  // Two codes for two calls, used in order: a negative one and the largest short, to show that
  // sign and full range survive.
  control->Script(dispid::StopRecordFile, {-7, 32767});
  EXPECT_EQ(qvel->StopRecordFile(1), -7);
  EXPECT_EQ(qvel->StopRecordFile(1), 32767);
  // Any value other than 0 has to count as true, not just the 1 and -1 commonly used for it.
  for (const short raw : {short{1}, short{-1}, short{2}}) {
    control->recording[1] = raw;
    EXPECT_TRUE(qvel->IsRecording(1)) << raw;
  }
  control->recording[1] = 0;
  EXPECT_FALSE(qvel->IsRecording(1));
  control->driverEnabled = true;
  EXPECT_TRUE(qvel->DriverEnabled());
}

TEST_F(BindingTest, BuffersTravelAsTokensAndTheTextIsWrittenIntoThem) {
  TTextBuffer buffer;
  // The filler shows that the control wrote the terminator: without a zero at index 7 the text
  // would run on into '#'.
  buffer.fill('#');
  control->errorTexts[0] = "Sucesso";
  qvel->GetErrorText(0, buffer);  // code 0 is accepted
  EXPECT_EQ(std::string(buffer.data()), "Sucesso");
  EXPECT_EQ(control->calls.back().args[1].Type(), com::VT_I4);

  control->versionTexts[1] = std::string(300, 'v');  // longer than the buffer: cut, no terminator
  EXPECT_EQ(qvel->GetVersion(buffer, 1), 0);
  // The size is given because a full buffer holds no zero to stop at.
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(256, 'v'));
  // The token is gone after the call.
  EXPECT_TRUE(com::ResolveBufferToken(control->calls.back().args[0].AsI4()).empty());
}

TEST_F(BindingTest, TheInterfaceIsQueriedOnceForAnyNumberOfOperations) {
  // Still 0 after loading, so the interface is fetched by the first operation; the 21 calls that
  // follow share that one query.
  EXPECT_EQ(control->dispatchQueries, 0);
  for (int i = 0; i < 20; ++i) qvel->IsRecording(1);
  qvel->StartQuorvel();
  EXPECT_EQ(control->dispatchQueries, 1);
}

TEST_F(BindingTest, AnInvocationTheControlRejectsRaisesItsDescription) {
  control->raises[dispid::RecordFile] = "Porta ocupada";
  try {
    qvel->RecordFile(1, WideString(u"x.wav"), WideString());
    // Reached only if no exception came, which would otherwise let the test pass unnoticed.
    FAIL();
  } catch (const com::EOleException &e) {
    EXPECT_STREQ(e.what(), "Porta ocupada");
  }
}

// Dispatches events to handlers that record what they receive.
TEST_F(BindingTest, EventsReachTheirSlotsInTheTableAndNothingElse) {
  std::vector<std::string> seen;
  qvel->OnRingDetected = [&](vcl::TObject *s, short p) {
    EXPECT_EQ(s, qvel.get());
    seen.push_back("ring " + std::to_string(p));
  };
  qvel->OnDigitDetected = [&](vcl::TObject *, short p, short d) {
    seen.push_back("digit " + std::to_string(p) + " " + std::to_string(d));
  };
  qvel->OnRecording = [&](vcl::TObject *, short p, int t) {
    seen.push_back("recording " + std::to_string(p) + " " + std::to_string(t));
  };
  qvel->OnCallerID = [&](vcl::TObject *, short p, const WideString &n) {
    seen.push_back("callerid " + std::to_string(p) + " " + n.ToUtf8());
  };
  control->Fire(ev::kRingDetected, {Variant::I2(3)});
  control->Fire(ev::kDigitDetected, {Variant::I2(1), Variant::I2('5')});
  // 70000 is beyond 16 bits, so a time cut down to a short would show up as 4464.
  control->Fire(ev::kRecording, {Variant::I2(2), Variant::I4(70000)});
  control->Fire(ev::kCallerID, {Variant::I2(2), Variant::Bstr(WideString(u"1199"))});
  // Identifiers outside the table reach nothing.
  for (int stray : {915, 916, 917, 0, 900, 949, -904}) control->Fire(stray, {Variant::I2(3)});
  // Events of the kinds without a handler do nothing.
  for (com::DISPID d : Tquorvel::EventDispIDs()) {
    // These four have handlers and would add entries to seen, so only the kinds without one are
    // fired here.
    if (d == ev::kRingDetected || d == ev::kDigitDetected || d == ev::kRecording || d == ev::kCallerID)
      continue;
    control->Fire(d, {Variant::I2(1), Variant::I2(2), Variant::I2(3), Variant::I2(4)});
  }
  // Comparing the whole list also proves that the stray and unhandled events added nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"ring 3", "digit 1 53", "recording 2 70000", "callerid 2 1199"}));
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(BindingTest, AnExceptionInAHandlerIsReportedAndTheEventCallCompletes) {
  qvel->OnSilenceDetected = [](vcl::TObject *, short, short) {
    throw com::Exception("'x' is not a valid integer value");
  };
  // The exception does not travel back into the control: its event call returns normally.
  EXPECT_NO_THROW(control->Fire(ev::kSilenceDetected, {Variant::I2(1), Variant::I2(1)}));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, vcl::DialogKind::Error);
  // The text gains a full stop that the exception's message did not have.
  EXPECT_EQ(dialogs[0].text, "'x' is not a valid integer value.");

  // An event posted through the queue is delivered by the loop the same way.
  int rings = 0;
  qvel->OnRingDetected = [&](vcl::TObject *, short) { ++rings; };
  control->Post(ev::kRingDetected, {Variant::I2(1)});
  // Nothing is delivered until the queue is processed, here by hand because the test runs no event
  // loop.
  EXPECT_EQ(rings, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(rings, 1);
}

// A control that does not have the default interface.
class Bare final : public com::IDispatch, private com::RefCounted {
 public:
  com::HRESULT QueryInterface(const com::IID &iid, void **object) override {
    *object = nullptr;
    // Even IDispatch and the control's own interface are refused, so the query an operation makes
    // has to fail.
    if (iid != com::IID_IUnknown) return com::E_NOINTERFACE;
    *object = static_cast<com::IDispatch *>(this);
    AddRef();
    return com::S_OK;
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  com::HRESULT Invoke(com::DISPID, std::uint16_t, const com::DispParams &, Variant *,
                      com::ExcepInfo *) override {
    // Invoke would succeed, so the error the test expects can only come from the refused
    // interface.
    return com::S_OK;
  }
};

TEST(BindingWithoutInterface, OperationsRaiseInterfaceNotSupported) {
  Application->Initialize();
  auto previous = com::RegisterClassFactory(CLASS_quorvel, [](const com::IID &iid, void **object) {
    com::ComPtr<Bare> bare(new Bare);
    return bare->QueryInterface(iid, object);
  });
  {
    // The inner block destroys qvel, and with it the control, before the factory is put back.
    Tquorvel qvel(nullptr);
    qvel.Loaded();
    try {
      qvel.StartQuorvel();
      FAIL();
    } catch (const com::EIntfCastError &e) {
      EXPECT_STREQ(e.what(), "Interface not supported");
    }
  }
  // The registry is shared by the whole program, so the earlier factory has to return for later
  // tests.
  if (previous) {
    com::RegisterClassFactory(CLASS_quorvel, previous);
  } else {
    com::UnregisterClassFactory(CLASS_quorvel);
  }
}

}  // namespace
