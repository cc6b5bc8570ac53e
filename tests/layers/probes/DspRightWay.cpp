// Right way: the detectors on their own.
#include "platform/quorvel/dsp/LineListener.h"
#include "platform/quorvel/dsp/Recognition.h"
