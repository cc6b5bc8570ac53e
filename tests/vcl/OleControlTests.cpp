/*
 * Drives an OLE control host against a fake control and checks creation, property access, event
 * delivery and teardown. A test sets up fake.state, which the fake control reads and writes, then
 * brings the control up through the host and compares what each side recorded. Events go the other
 * way: Fire calls the host's sink, the host turns the identifier into a slot, and the binding
 * stores slot and arguments. Conditions such as a failing load have to be set before the control
 * is created.
 */
#include <stdexcept>
#include <utility>
#include <vector>

#include "FakeControl.h"
#include "VclTestSupport.h"
#include "platform/com/Errors.h"
#include "platform/vcl/OleCtrls.h"

namespace vcl {
namespace {

using test::FakeControlRegistration;
using test::kFakeClsid;
using test::kFakeEvents;

// A slot is a position in this table, counted from 0: 904 is slot 2 and 927 is slot 4. The entries
// are not in ascending order, so a lookup can't rely on sorting, and reordering them changes the
// slots the tests expect.
const com::DISPID kEventIds[] = {901, 902, 904, 935, 927};

// A binding of the fake control: four event slots that record what reaches them.
class TFakeBinding : public TOleControl {
 public:
  using TOleControl::CreateControl;
  using TOleControl::InvokeEvent;
  using TOleControl::TOleControl;

  std::vector<std::pair<int, com::DispParams>> dispatched;
  // Optional; runs after the event is recorded, so an event whose handler throws is still in
  // dispatched.
  std::function<void(int)> onDispatch;
  // Read when InitControlData runs, not at construction, so a test can still change it before the
  // control is created.
  com::CLSID clsid = kFakeClsid;

 protected:
  void InitControlData() override {
    // The 5 has to match the number of entries in kEventIds. ControlData points into this object,
    // so the data lives as long as the binding.
    data_ = TControlData{clsid, kFakeEvents, 5, kEventIds, 0, 401};
    ControlData = &data_;
  }
  void DispatchEvent(int slot, const com::DispParams &params) override {
    dispatched.emplace_back(slot, params);
    if (onDispatch) onDispatch(slot);
  }

 private:
  TControlData data_{};
};

class OleControlTest : public test::VclTest {
 protected:
  // Declared in the fixture so that state outlives the hosts local to a test and can be checked
  // after they are destroyed.
  FakeControlRegistration fake;
};

TEST_F(OleControlTest, LoadedCreatesTheControlWithItsBlockAndConnectsEvents) {
  TFakeBinding host(nullptr);
  const std::vector<std::uint8_t> block = {0x00, 0x00, 0x04, 0x00, 0x56, 0x0A};
  host.SetControlDataBlock(block);
  host.Loaded();
  EXPECT_EQ(fake.state->instances, 1);
  EXPECT_EQ(fake.state->loads, 1);
  EXPECT_EQ(fake.state->initNews, 0);
  EXPECT_EQ(fake.state->block, block);
  EXPECT_TRUE(host.EventsConnected());
  EXPECT_EQ(fake.state->advises, 1);
  host.OleObject();  // created once
  host.CreateControl();
  EXPECT_EQ(fake.state->instances, 1);
}

TEST_F(OleControlTest, WithoutABlockTheControlStartsNew) {
  TFakeBinding host(nullptr);
  host.OleObject();
  EXPECT_EQ(fake.state->initNews, 1);
  EXPECT_EQ(fake.state->loads, 0);
}

TEST_F(OleControlTest, TheDestructorDisconnectsAndReleasesTheControl) {
  {
    TFakeBinding host(nullptr);
    host.Loaded();
    EXPECT_TRUE(fake.state->alive);
  }
  EXPECT_EQ(fake.state->unadvises, 1);
  EXPECT_FALSE(fake.state->alive);
}

TEST_F(OleControlTest, EventsReachTheirSlotByTheTableOfIdentifiers) {
  TFakeBinding host(nullptr);
  host.Loaded();
  EXPECT_EQ(fake.state->Fire(904, {com::Variant::I2(3)}), com::S_OK);
  EXPECT_EQ(fake.state->Fire(927, {com::Variant::I2(2), com::Variant::I4(14)}), com::S_OK);
  // Identifiers outside the table (also those between its ranges) are dropped quietly.
  for (com::DISPID id : {915, 916, 917, 0, -1, 1000}) EXPECT_EQ(fake.state->Fire(id, {}), com::S_OK);
  // Also proves that the six unknown identifiers above recorded nothing; stops the test before the
  // indexing below if the count is off.
  ASSERT_EQ(host.dispatched.size(), 2u);
  EXPECT_EQ(host.dispatched[0].first, 2);
  EXPECT_EQ(host.dispatched[0].second.args, std::vector<com::Variant>{com::Variant::I2(3)});
  EXPECT_EQ(host.dispatched[1].first, 4);
  EXPECT_EQ(host.dispatched[1].second.args[1], com::Variant::I4(14));
}

TEST_F(OleControlTest, AnErrorInAHandlerIsReportedAndTheEventCallSucceeds) {
  RecordErrors();
  TFakeBinding host(nullptr);
  host.Loaded();
  host.onDispatch = [](int) { throw com::EOleException("Erro no evento", com::E_FAIL, "Quorvel"); };
  EXPECT_EQ(fake.state->Fire(935, {com::Variant::I2(1), com::Variant::I2(1)}), com::S_OK);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].sender, &host);
  EXPECT_EQ(errors[0].message, "Erro no evento");

  // Without OnException the framework's error box shows it.
  Application->OnException = nullptr;
  // The handler still throws, now from slot 0. The box adds a full stop to the message, while the
  // recorded error above has none.
  EXPECT_EQ(fake.state->Fire(901, {com::Variant::I2(1)}), com::S_OK);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Error);
  EXPECT_EQ(dialogs[0].text, "Erro no evento.");
}

TEST_F(OleControlTest, PropertiesByDispatchIdentifier) {
  TFakeBinding host(nullptr);
  fake.state->properties[155] = com::Variant::Bool(true);
  // Nothing has called Loaded or OleObject, so the property access itself has to bring the control
  // up.
  EXPECT_EQ(host.GetProperty(155), com::Variant::Bool(true));
  host.SetProperty(8, com::Variant::Bstr(com::WideString::FromUtf8("C:\\Sigs\\")));
  EXPECT_EQ(fake.state->properties[8].AsBstr().ToUtf8(), "C:\\Sigs\\");
}

TEST_F(OleControlTest, FailedPropertyCallsRaiseTheControlsDescription) {
  TFakeBinding host(nullptr);
  fake.state->failingDispid = 155;
  try {
    host.GetProperty(155);
    FAIL();
  } catch (const com::EOleException &e) {
    EXPECT_STREQ(e.what(), "O driver recusou a chamada");
    EXPECT_EQ(e.Source, "Quorvel");
  }
  try {
    // A failure without a description from the control has to arrive as EOleSysError with the bare
    // result code, so the first handler below counts as a failure.
    host.GetProperty(42);  // the control does not know it
    FAIL();
  } catch (const com::EOleException &) {
    FAIL() << "not an exception of the control";
  } catch (const com::EOleSysError &e) {
    EXPECT_EQ(e.ErrorCode, com::DISP_E_MEMBERNOTFOUND);
  }
}

TEST_F(OleControlTest, AClassThatIsNotRegisteredRaisesTheSystemError) {
  TFakeBinding host(nullptr);
  host.clsid = com::MakeGuid("{00000000-0000-0000-0000-0000000000AB}");
  try {
    host.Loaded();
    FAIL();
  } catch (const com::EOleSysError &e) {
    EXPECT_EQ(e.ErrorCode, com::REGDB_E_CLASSNOTREG);
  }
}

TEST_F(OleControlTest, AFailingLoadRaisesAndCreatesNothing) {
  fake.state->loadResult = com::E_INVALIDARG;
  TFakeBinding host(nullptr);
  host.SetControlDataBlock({1, 2, 3});
  EXPECT_THROW(host.Loaded(), com::EOleSysError);
  EXPECT_FALSE(host.EventsConnected());
  // The host is still in scope, so it is the failed load, not the destructor, that let go of the
  // control.
  EXPECT_FALSE(fake.state->alive);
}

TEST_F(OleControlTest, AControlWithoutPersistenceOrEventsIsStillUsable) {
  fake.state->persistence = false;
  fake.state->connectionPoints = false;
  TFakeBinding host(nullptr);
  host.SetControlDataBlock({1, 2, 3});
  // The block has nowhere to go and there is nothing to connect to, yet neither may make Loaded
  // throw.
  host.Loaded();
  EXPECT_FALSE(host.EventsConnected());
  fake.state->properties[7] = com::Variant::I2(5);
  EXPECT_EQ(host.GetProperty(7), com::Variant::I2(5));
}

TEST_F(OleControlTest, EventsAfterTheHostIsGoneAreDropped) {
  // Declared outside the block so that this reference keeps the sink alive after the host is
  // destroyed; the late Invoke must then succeed without reaching the host.
  com::ComPtr<com::IDispatch> sink;
  {
    TFakeBinding host(nullptr);
    host.Loaded();
    sink = fake.state->sink;  // a control that keeps its sink past the disconnection
  }
  com::DispParams params;
  com::Variant result;
  com::ExcepInfo info;
  EXPECT_EQ(sink->Invoke(904, com::DISPATCH_METHOD, params, &result, &info), com::S_OK);
}

}  // namespace
}  // namespace vcl
