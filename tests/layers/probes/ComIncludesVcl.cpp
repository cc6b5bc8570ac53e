// Wrong way: the automation layer uses the standard library only.
#include "platform/vcl/Controls.h"
