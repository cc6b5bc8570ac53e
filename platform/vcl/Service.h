// What a program needs of the framework to run as a system service, with nobody at the screen.
#pragma once

#include <functional>

namespace vcl {

// Before Application->Initialize(): the windows are built and run as usual but drawn on no display.
// Without effect once the toolkit's application exists.
void UseNoDisplay();

// From this call on, SIGTERM and SIGINT no longer end the process: each one received runs Handler with the
// signal's number, on the user-interface thread, from the message loop (a signal received before the loop
// runs is handled when it starts). A later call replaces the handler. An exception from the handler goes to
// Application->HandleException. Needs Application->Initialize() first; raises com::Exception otherwise.
using TStopRequestEvent = std::function<void(int Signal)>;
void OnStopRequest(TStopRequestEvent Handler);

}  // namespace vcl
