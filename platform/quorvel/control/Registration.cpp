// Linking this object registers the control's class, so that the host creates it by its identifier.
#include "platform/com/ClassRegistry.h"
#include "platform/quorvel/control/Identity.h"
#include "platform/quorvel/control/QuorvelControl.h"

namespace {

const com::ClassRegistration registration(quorvel::CLSID_quorvel, &quorvel::QuorvelControl::Create);

}  // namespace
