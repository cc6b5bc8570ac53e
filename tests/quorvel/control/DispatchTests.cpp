// The control's automation surface: identity, dispatch by identifier, properties, stored block, buffers.
#include <gtest/gtest.h>

#include <thread>

#include "platform/quorvel/interface/ResultCodes.h"
#include "tests/quorvel/control/ControlHarness.h"

namespace quorvel {
namespace {

using com::Variant;
using test::ControlTest;

TEST_F(ControlTest, AnswersItsInterfacesAsOneObject) {
  // COM tells whether two pointers belong to one object by comparing what each answers for
  // IUnknown. The reference is dropped on return, so the result serves for comparison only;
  // control_ keeps the object alive.
  const auto identity = [](com::IUnknown *u) {
    com::ComPtr<com::IUnknown> id;
    EXPECT_EQ(u->QueryInterface(com::IID_IUnknown, id.PutVoid()), com::S_OK);
    return id.Get();
  };
  com::IUnknown *self = identity(control_.Get());
  for (const com::IID &iid : {com::IID_IUnknown, com::IID_IDispatch, IID__Dquorvel,
                              com::IID_IConnectionPointContainer, com::IID_IPersistStreamInit}) {
    com::ComPtr<com::IUnknown> p;
    ASSERT_EQ(control_->QueryInterface(iid, p.PutVoid()), com::S_OK) << com::GuidToString(iid);
    EXPECT_EQ(identity(p.Get()), self) << com::GuidToString(iid);
  }
  com::ComPtr<com::IUnknown> none;
  // The connection point is a separate object, reached through the container, so the control
  // itself must refuse this interface and leave the pointer null.
  EXPECT_EQ(control_->QueryInterface(com::IID_IConnectionPoint, none.PutVoid()), com::E_NOINTERFACE);
  EXPECT_FALSE(none);

  com::ComPtr<com::IConnectionPointContainer> container;
  ASSERT_EQ(control_.As(com::IID_IConnectionPointContainer, container), com::S_OK);
  com::ComPtr<com::IConnectionPoint> other;
  // The container offers a connection point for the outgoing event interface; the control's own
  // incoming interface is not one to connect to.
  EXPECT_EQ(container->FindConnectionPoint(IID__Dquorvel, other.Put()), com::CONNECT_E_NOCONNECTION);
  com::IID iid{};
  EXPECT_EQ(point_->GetConnectionInterface(&iid), com::S_OK);
  EXPECT_EQ(iid, DIID__DquorvelEvents);
}

// Goes through the order of refusals a caller can meet: an unknown member or unfitting flags, a
// wrong number of arguments, then a wrong type. The board is never started, so S_OK here says only
// that the call was dispatched; the code the operation answers in its result is not looked at.
TEST_F(ControlTest, DispatchChecksMembersFlagsCountsAndTypes) {
  // An operation accepts the method flag alone or together with the get flag, but not the get flag
  // alone. A property is read with either get or both, and only the path properties can be
  // written.
  constexpr std::uint16_t M = com::DISPATCH_METHOD, G = com::DISPATCH_PROPERTYGET,
                          P = com::DISPATCH_PROPERTYPUT;
  // Integers convert between the two widths when the value fits: I4(1) passes for a port and
  // I4(70000) does not, as an I2 ends at 32767. Texts, booleans and empty variants are refused for
  // a port, not converted.
  struct Case {
    std::string what;
    com::DISPID id;
    std::uint16_t flags;
    std::vector<Variant> args;
    com::HRESULT hr;
  } cases[] = {
      {"no-argument operation as method and get", dispid::kGetPortCount, M | G, {}, com::S_OK},
      {"no-argument operation as method", dispid::kGetPortCount, M, {}, com::S_OK},
      {"operation as a property get", dispid::kGetPortCount, G, {}, com::DISP_E_MEMBERNOTFOUND},
      {"operation as a property put", dispid::kStopRecordFile, P, {I2(1)}, com::DISP_E_MEMBERNOTFOUND},
      {"unknown identifier", 3, M, {}, com::DISP_E_MEMBERNOTFOUND},
      {"an event identifier", 935, M, {I2(1), I2(1)}, com::DISP_E_MEMBERNOTFOUND},
      {"too few arguments", dispid::kEnableSilenceDetection, M, {I2(1), I4(10)}, com::DISP_E_BADPARAMCOUNT},
      {"too many arguments", dispid::kStopRecordFile, M, {I2(1), I2(1)}, com::DISP_E_BADPARAMCOUNT},
      {"arguments to a no-argument operation", dispid::kStartQuorvel, M, {I2(1)}, com::DISP_E_BADPARAMCOUNT},
      {"a text for a port", dispid::kStopRecordFile, M, {Str("1")}, com::DISP_E_TYPEMISMATCH},
      {"a boolean for a port", dispid::kStopRecordFile, M, {Variant::Bool(true)}, com::DISP_E_TYPEMISMATCH},
      {"an empty variant for a port", dispid::kStopRecordFile, M, {Variant()}, com::DISP_E_TYPEMISMATCH},
      {"an I4 that fits an I2", dispid::kStopRecordFile, M, {I4(1)}, com::S_OK},
      {"an I4 beyond an I2", dispid::kStopRecordFile, M, {I4(70000)}, com::DISP_E_TYPEMISMATCH},
      {"an I2 for an I4", dispid::kEnableSilenceDetection, M, {I2(1), I2(10), I2(10)}, com::S_OK},
      {"a number for a file name", dispid::kRecordFile, M, {I2(1), I2(0), Str("")}, com::DISP_E_TYPEMISMATCH},
      {"a text for the buffer", dispid::kGetErrorText, M, {I2(0), Str("x")}, com::DISP_E_TYPEMISMATCH},
      {"DriverEnabled read", dispid::kDriverEnabled, G, {}, com::S_OK},
      {"DriverEnabled read as method and get", dispid::kDriverEnabled, M | G, {}, com::S_OK},
      {"DriverEnabled written", dispid::kDriverEnabled, P, {Variant::Bool(true)}, com::DISP_E_MEMBERNOTFOUND},
      {"a path property read with an argument", dispid::kConfigPath, G, {I2(1)}, com::DISP_E_BADPARAMCOUNT},
      {"a path property written with a number", dispid::kConfigPath, P, {I2(1)}, com::DISP_E_TYPEMISMATCH},
      {"a path property written without a value", dispid::kStockSigPath, P, {}, com::DISP_E_BADPARAMCOUNT},
      {"a path property called as a method", dispid::kStockSigPath, M, {}, com::DISP_E_MEMBERNOTFOUND},
  };
  // All cases share one control, so a row must not depend on a clean state left by the row before
  // it.
  for (const auto &c : cases) {
    Variant result;
    com::ExcepInfo info;
    EXPECT_EQ(control_->Invoke(c.id, c.flags, com::DispParams{c.args}, &result, &info), c.hr) << c.what;
  }
  // A caller that wants no result may pass none.
  com::ExcepInfo info;
  EXPECT_EQ(control_->Invoke(dispid::kGetPortCount, M | G, {}, nullptr, &info), com::S_OK);

  // The control lives on the thread that created it.
  com::HRESULT fromElsewhere = com::S_OK;
  // The join comes before the result is read, so the two threads never touch it at once. It starts
  // as S_OK, so a call that wrongly went through could not pass for a refusal.
  std::thread([&] {
    Variant result;
    com::ExcepInfo elsewhere;
    fromElsewhere = control_->Invoke(dispid::kGetPortCount, M | G, {}, &result, &elsewhere);
  }).join();
  EXPECT_EQ(fromElsewhere, com::RPC_E_WRONG_THREAD);
}

// Follows the paths through each way they can change: the block loaded by the fixture, a property
// write, a refused block, a good block and InitNew, which empties them.
TEST_F(ControlTest, PathsComeFromTheStoredBlockAndMayBeChanged) {
  EXPECT_EQ(Property(dispid::kStockSigPath).AsBstr().ToUtf8(),
            "C:\\Arquivos de programas\\Quorvel4\\StockSigs\\");
  EXPECT_EQ(Property(dispid::kConfigPath).AsBstr().ToUtf8(), "C:\\Arquivos de programas\\Quorvel4");
  EXPECT_FALSE(DriverEnabled());
  EXPECT_EQ(Property(dispid::kDriverEnabled).Type(), com::VT_BOOL);

  EXPECT_EQ(Invoke(dispid::kConfigPath, {Str("/opt/quorvel")}, nullptr, com::DISPATCH_PROPERTYPUT),
            com::S_OK);
  EXPECT_EQ(Property(dispid::kConfigPath).AsBstr().ToUtf8(), "/opt/quorvel");

  com::ComPtr<com::IPersistStreamInit> persist;
  ASSERT_EQ(control_.As(com::IID_IPersistStreamInit, persist), com::S_OK);
  std::vector<std::uint8_t> bad = test::StoredBlock();
  // Without its last byte the second path is shorter than its length byte says, so the whole block
  // is refused.
  bad.pop_back();
  EXPECT_EQ(persist->Load(bad), com::E_INVALIDARG);
  // Checked against the value written above and not the one in the block, which shows that a
  // failed Load leaves the current paths alone.
  EXPECT_EQ(Property(dispid::kConfigPath).AsBstr().ToUtf8(), "/opt/quorvel") << "a bad block changes nothing";
  EXPECT_EQ(persist->Load(test::StoredBlock("/sigs", "/conf")), com::S_OK);
  EXPECT_EQ(Property(dispid::kStockSigPath).AsBstr().ToUtf8(), "/sigs");
  EXPECT_EQ(persist->InitNew(), com::S_OK);
  EXPECT_EQ(Property(dispid::kConfigPath).AsBstr().ToUtf8(), "");
}

// Buffers are lent under tokens; the control writes a zero-terminated Windows-1252 text that never
// passes the buffer's end: a text that does not fit is cut to size - 1 bytes and terminated.
TEST_F(ControlTest, WritesVersionsAndErrorTextsIntoLentBuffers) {
  // Asks for one version text in a buffer of the given size and returns what stands before the
  // first zero. If no zero was written, it returns the full buffer, which is how an untouched one
  // shows up as 256 bytes of 0xEE.
  const auto version = [&](int which, std::size_t size, int *code) {
    // Only the first size bytes are lent. The 16 behind them act as a guard area, checked after
    // the call for any change.
    std::vector<std::uint8_t> memory(size + 16, 0xEE);
    const std::span<std::uint8_t> buffer(memory.data(), size);
    com::BufferLoan loan(buffer);
    *code = Code(dispid::kGetVersion, {I4(loan.Token()), I2(which)});
    for (std::size_t i = size; i < memory.size(); ++i)
      EXPECT_EQ(memory[i], 0xEE) << "written past the buffer";
    return std::string(reinterpret_cast<const char *>(memory.data()),
                       static_cast<std::size_t>(
                           std::find(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(size), 0) -
                           memory.begin()));
  };
  int code = -99;
  EXPECT_EQ(version(0, 256, &code), "Quorvel Board Driver 4.0.0 (software board, linux)");
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(version(1, 256, &code), "Quorvel Control 4.0.0");
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(version(1, 8, &code), "Quorvel");  // 7 characters and the terminator
  EXPECT_EQ(version(2, 256, &code), std::string(256, '\xEE')) << "an unknown text writes nothing";
  EXPECT_EQ(code, kBadArgument);
  // The number is looked up as a token and not used as an address, so an unknown one gives a code
  // and no write.
  EXPECT_EQ(Code(dispid::kGetVersion, {I4(12345), I2(0)}), kBadBuffer) << "a token never lent";

  EXPECT_EQ(ErrorText(0), "success");
  EXPECT_EQ(ErrorText(kNoSuchPort), "no such port");
  // A code without a text of its own is quoted in the answer, so the caller still sees the number.
  EXPECT_EQ(ErrorText(-999), "unknown result code -999");

  // A text longer than the buffer: a configuration error naming a long path.
  const std::string longName = (dir_ / (std::string(300, 'x') + ".conf")).string();
  // Overrides the fixture's variable for the rest of this test and is destroyed before it, so the
  // fixture's value returns first.
  test::ScopedEnv env("QUORVEL_CONFIG", longName);
  ASSERT_EQ(Start(), kConfigError);
  // A buffer of its own instead of ErrorText, because the terminator's exact place is examined.
  std::vector<std::uint8_t> buffer(256, 0xEE);
  {
    com::BufferLoan loan(buffer);
    ASSERT_EQ(Invoke(dispid::kGetErrorText, {I2(kConfigError), I4(loan.Token())}), com::S_OK);
  }
  EXPECT_EQ(buffer[255], 0) << "a full buffer still ends in a terminator";
  // The first zero sits at index 255, so the cut text fills all 255 bytes before it.
  EXPECT_EQ(std::find(buffer.begin(), buffer.end(), 0) - buffer.begin(), 255);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 20), "configuration error:");

  // An unknown token: nothing happens, nothing fails.
  EXPECT_EQ(Invoke(dispid::kGetErrorText, {I2(0), I4(777)}), com::S_OK);
}

TEST_F(ControlTest, TextsCrossTheBufferInWindows1252) {
  // Nothing is created under this name, so starting fails with an error that quotes the path. The
  // two accented letters take two bytes each in the UTF-8 path but must arrive as the single bytes
  // E7 and E3.
  const std::string folder = (dir_ / "Configuração").string();
  test::ScopedEnv env("QUORVEL_CONFIG", folder);
  ASSERT_EQ(Start(), kConfigError);
  const std::string text = ErrorText(kConfigError);
  EXPECT_NE(text.find("Configura\xe7\xe3o"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvel
