#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/BufferTokens.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Errors.h"
#include "platform/com/Variant.h"

namespace {

using namespace com;

TEST(Guid, ParsesAndWritesTheRegistryForm) {
  const auto g = ParseGuid("{6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4C1}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0x6B3C9A41u);
  EXPECT_EQ(g->Data2, 0x2E7D);
  EXPECT_EQ(g->Data4[7], 0xC1);
  EXPECT_EQ(GuidToString(*g), "{6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4C1}");
  EXPECT_EQ(ParseGuid("6b3c9a41-2e7d-4f1a-9c35-8d2e71b0a4c1"), g);
  for (const char *bad :
       {"", "{6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4C}", "{6B3C9A41+2E7D-4F1A-9C35-8D2E71B0A4C1}",
        "{6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4CG}", "(6B3C9A41-2E7D-4F1A-9C35-8D2E71B0A4C1)"}) {
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  }
}

TEST(Strings, ConvertBetweenUtf8Utf16AndWindows1252) {
  const std::string text = "Gravação € “ok” 𝄞";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16("𝄞").size(), 2u);  // a surrogate pair
  EXPECT_EQ(Utf8ToUtf16("a\xff"
                        "b"),
            u"a\uFFFDb");

  // The single-byte code page: ISO 8859-1 plus the 0x80-0x9F block.
  EXPECT_EQ(Cp1252ToUtf8("Gravac\xe3o \x80 \x93"
                         "x\x94"),
            "Gravacão € “x”");
  EXPECT_EQ(Utf8ToCp1252("Gravação € “x”"), "Grava\xe7\xe3o \x80 \x93x\x94");
  EXPECT_EQ(Utf8ToCp1252("漢"), "?");
  EXPECT_EQ(WideString().ToUtf8(), "");
  EXPECT_EQ(WideString(static_cast<const char16_t *>(nullptr)), WideString());
}

TEST(VariantTest, HoldsTheAutomationTypes) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_EQ(Variant::I2(-36).AsI2(), -36);
  EXPECT_EQ(Variant::I4(8000).AsI4(), 8000);
  EXPECT_EQ(Variant::Bool(true).AsBoolRaw(), VARIANT_TRUE);
  EXPECT_EQ(Variant::Bstr(WideString::FromUtf8("x")).AsBstr().ToUtf8(), "x");
  EXPECT_NE(Variant::I2(1), Variant::I4(1));  // the type is part of the value
  std::int32_t v = 0;
  EXPECT_TRUE(Variant::I2(-2).ToInt32(v));
  EXPECT_EQ(v, -2);
  EXPECT_FALSE(Variant::Bstr({}).ToInt32(v));
  EXPECT_THROW(Variant::Bstr({}).AsI2(), std::bad_variant_access);
}

// A minimal object for registry and reference-count tests.
class Probe final : public IDispatch, private RefCounted {
 public:
  explicit Probe(int *alive) : alive_(alive) { ++*alive_; }
  ~Probe() override { --*alive_; }
  HRESULT QueryInterface(const IID &iid, void **object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch *>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }
  HRESULT Invoke(DISPID dispid, std::uint16_t, const DispParams &params, Variant *, ExcepInfo *) override {
    calls.push_back(dispid);
    if (onInvoke) onInvoke(params);
    return S_OK;
  }
  std::vector<DISPID> calls;
  std::function<void(const DispParams &)> onInvoke;

 private:
  int *alive_;
};

const CLSID kProbeClass = MakeGuid("{11111111-2222-3333-4444-555555555555}");

TEST(ClassRegistryTest, CreatesRegisteredClassesInsideAnApartment) {
  int alive = 0;
  RegisterClassFactory(kProbeClass, [&alive](const IID &iid, void **object) {
    auto *p = new Probe(&alive);
    p->AddRef();
    const HRESULT hr = p->QueryInterface(iid, object);
    p->Release();
    return hr;
  });

  ComPtr<IUnknown> obj;
  EXPECT_EQ(CoCreateInstance(kProbeClass, IID_IUnknown, obj.PutVoid()), CO_E_NOTINITIALIZED);

  ASSERT_EQ(CoInitialize(), S_OK);
  EXPECT_EQ(CoInitialize(), S_FALSE);
  EXPECT_EQ(CoCreateInstance(MakeGuid("{00000000-0000-0000-0000-000000000001}"), IID_IUnknown, obj.PutVoid()),
            REGDB_E_CLASSNOTREG);
  ComPtr<IUnknown> cpc;
  ASSERT_EQ(CoCreateInstance(kProbeClass, IID_IUnknown, obj.PutVoid()), S_OK);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(obj.As(IID_IConnectionPointContainer, cpc), E_NOINTERFACE);
  {
    ComPtr<IDispatch> d;
    ASSERT_EQ(obj.As(IID_IDispatch, d), S_OK);
    obj.Reset();
    EXPECT_EQ(alive, 1);  // d still holds it
  }
  EXPECT_EQ(alive, 0);
  CoUninitialize();
  CoUninitialize();
  EXPECT_FALSE(IsApartmentInitialized());
  UnregisterClassFactory(kProbeClass);
}

TEST(ConnectionPointTest, FiresEveryConnectedSinkAndSurvivesUnadviseDuringAnEvent) {
  const IID events = MakeGuid("{11111111-2222-3333-4444-666666666666}");
  auto *point = new EventConnectionPoint(events);
  ComPtr<IConnectionPoint> cp(point);
  int alive = 0;
  ComPtr<Probe> a(new Probe(&alive));
  ComPtr<Probe> b(new Probe(&alive));
  std::uint32_t ca = 0, cb = 0;
  ASSERT_EQ(cp->Advise(a.Get(), &ca), S_OK);
  ASSERT_EQ(cp->Advise(b.Get(), &cb), S_OK);
  EXPECT_NE(ca, cb);

  a->onInvoke = [&](const DispParams &) { cp->Unadvise(cb); };
  EXPECT_EQ(point->Fire(904, DispParams{{Variant::I2(3)}}), 2);
  EXPECT_EQ(point->Fire(905, {}), 1);
  EXPECT_EQ(a->calls, (std::vector<DISPID>{904, 905}));
  EXPECT_EQ(b->calls, (std::vector<DISPID>{904}));
  EXPECT_EQ(cp->Unadvise(cb), CONNECT_E_NOCONNECTION);

  ComPtr<IConnectionPoint> found;
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(cp.As(IID_IConnectionPointContainer, container), S_OK);
  EXPECT_EQ(container->FindConnectionPoint(events, found.Put()), S_OK);
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, found.Put()), CONNECT_E_NOCONNECTION);
}

TEST(BufferTokensTest, ResolveOnlyWhileLent) {
  std::uint8_t buffer[256] = {};
  std::int32_t token = 0;
  {
    BufferLoan loan(buffer);
    token = loan.Token();
    auto span = ResolveBufferToken(token);
    ASSERT_EQ(span.size(), 256u);
    EXPECT_EQ(span.data(), buffer);
    BufferLoan other(std::span<std::uint8_t>(buffer, 10));
    EXPECT_NE(other.Token(), token);
  }
  EXPECT_TRUE(ResolveBufferToken(token).empty());
  EXPECT_TRUE(ResolveBufferToken(0).empty());
}

TEST(Errors, CarryTheirTexts) {
  EXPECT_STREQ(EIntfCastError().what(), "Interface not supported");
  try {
    OleCheck(E_NOINTERFACE);
    FAIL();
  } catch (const EOleSysError &e) {
    EXPECT_EQ(e.ErrorCode, E_NOINTERFACE);
  }
  EXPECT_NO_THROW(OleCheck(S_FALSE));
  EXPECT_EQ(RaiseDispException(nullptr, "src", "desc"), DISP_E_EXCEPTION);
  ExcepInfo info;
  RaiseDispException(&info, "Quorvel", "Porta inexistente");
  EXPECT_EQ(info.description.ToUtf8(), "Porta inexistente");
}

}  // namespace
