// Where the status log's lines go besides the window: nowhere, unless the program names a place (the
// service mode sends them to standard output, for the system journal).
#pragma once

#include <functional>
#include <string>

using TEcoDoLog = std::function<void(const std::string &Linha)>;

// Every line that Mensagem appends to the log is then handed to Eco, exactly as the log shows it. An
// empty function ends the echo.
void DefineEcoDoLog(TEcoDoLog Eco);
void EcoaLinhaDoLog(const std::string &Linha);
