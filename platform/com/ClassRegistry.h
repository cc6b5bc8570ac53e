// The class registry: from a class identifier to the factory that creates its objects, and the
// apartment initialisation of the thread that uses them.
#pragma once

#include <functional>

#include "platform/com/Unknown.h"

namespace com {

// Creates a new object and queries it for iid; the new reference goes to *object.
using ClassFactory = std::function<HRESULT(const IID &iid, void **object)>;

// Registers (or replaces) the factory of a class; returns the factory it replaced, if any.
ClassFactory RegisterClassFactory(const CLSID &clsid, ClassFactory factory);
void UnregisterClassFactory(const CLSID &clsid);

// Creates an object of a registered class. Fails with CO_E_NOTINITIALIZED outside an initialised
// apartment, REGDB_E_CLASSNOTREG for an unknown class.
HRESULT CoCreateInstance(const CLSID &clsid, const IID &iid, void **object);

// The single-threaded apartment of the calling thread: S_OK the first time, S_FALSE when it already
// was initialised. Every successful call is matched by CoUninitialize.
HRESULT CoInitialize();
void CoUninitialize();
bool IsApartmentInitialized();

// Registers a class from a static object's constructor, so that linking the object file registers it.
struct ClassRegistration {
  ClassRegistration(const CLSID &clsid, ClassFactory factory);
};

}  // namespace com
