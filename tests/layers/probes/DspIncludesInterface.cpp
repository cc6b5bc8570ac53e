// Wrong way: the detectors speak their own words; the control turns them into its interface's.
#include "platform/quorvel/interface/QuorvelInterface.h"
