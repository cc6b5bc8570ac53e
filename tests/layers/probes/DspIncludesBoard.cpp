// Wrong way: the detectors sit below the board.
#include "platform/quorvel/board/Board.h"
