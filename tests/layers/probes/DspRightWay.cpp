// Right way: the detectors on the interface's description.
#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/interface/QuorvelInterface.h"
