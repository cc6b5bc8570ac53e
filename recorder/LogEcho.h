// Where the status log's lines go besides the window: nowhere, unless the program names a place (the
// service mode sends them to standard output, for the system journal).
#pragma once

#include <functional>
#include <string>

// Receives every line that Mensagem appends to the log, exactly as the log shows it.
using TEcoDoLog = std::function<void(const std::string &Linha)>;
