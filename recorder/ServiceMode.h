// The recorder as a system service (gravacao-audio --servico): the same window, with no display, driven as
// an operator would drive it. "StartQuorvel" is pressed once the window exists; every log line also goes to
// standard output; SIGTERM or SIGINT press "ShutdownQuorvel", let the recordings' stops be handled, and
// close the window.
#pragma once

#include "recorder/RegistroDeChamadas.h"

// Before Application->Initialize(): no display.
void PreparaServico();

// After Application->Initialize(): creates the window, with the log's lines echoed to standard output and
// its calls handed to Registro (none: nullptr), and runs the service until it is asked to stop;
// answers the process's exit status: 0 after a clean stop, 1 when the driver does not start (the service
// manager may then start the program again) or the window refuses to close.
int ExecutaComoServico(registro::RegistroDeChamadas *Registro);
