// Opens the line source that the configuration gives a port.
#pragma once

#include <memory>
#include <string>

#include "platform/quorvel/board/BoardConfig.h"
#include "platform/quorvel/sources/LineSource.h"

namespace quorvel {

// nullptr with *error (naming the file or device) when the source cannot be opened.
std::unique_ptr<LineSource> OpenPortSource(const PortSourceConfig &config, std::string *error);

}  // namespace quorvel
