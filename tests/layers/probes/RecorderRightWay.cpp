// Right way: what the recorder may use.
#include "platform/com/Variant.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/Forms.h"
#include "telephony/quorvelLib_TLB.h"
