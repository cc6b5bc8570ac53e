// Wrong way: the catalogue knows nothing of the window.
#include "recorder/MainWindow.h"
