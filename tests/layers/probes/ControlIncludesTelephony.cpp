// Wrong way: the control knows nothing of its host's binding.
#include "telephony/quorvelLib_TLB.h"
