// Wrong way: the binding knows no control implementation.
#include "platform/quorvel/control/QuorvelControl.h"
