// Wrong way: the live lines know nothing of the recorder; the recorder hands them its ports' states.
#include "recorder/RegistroDeChamadas.h"
