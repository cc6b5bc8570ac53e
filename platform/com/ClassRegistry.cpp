#include "platform/com/ClassRegistry.h"

#include <map>
#include <mutex>

namespace com {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<CLSID, ClassFactory> factories;
};

Registry &TheRegistry() {
  static Registry registry;
  return registry;
}

thread_local int apartmentDepth = 0;

}  // namespace

ClassFactory RegisterClassFactory(const CLSID &clsid, ClassFactory factory) {
  Registry &r = TheRegistry();
  std::lock_guard lock(r.mutex);
  ClassFactory previous;
  auto it = r.factories.find(clsid);
  if (it != r.factories.end()) previous = std::move(it->second);
  r.factories[clsid] = std::move(factory);
  return previous;
}

void UnregisterClassFactory(const CLSID &clsid) {
  Registry &r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.factories.erase(clsid);
}

HRESULT CoCreateInstance(const CLSID &clsid, const IID &iid, void **object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (apartmentDepth == 0) return CO_E_NOTINITIALIZED;
  ClassFactory factory;
  {
    Registry &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(clsid);
    if (it == r.factories.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  return factory(iid, object);
}

HRESULT CoInitialize() {
  return apartmentDepth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (apartmentDepth > 0) --apartmentDepth;
}

bool IsApartmentInitialized() {
  return apartmentDepth > 0;
}

ClassRegistration::ClassRegistration(const CLSID &clsid, ClassFactory factory) {
  RegisterClassFactory(clsid, std::move(factory));
}

}  // namespace com
