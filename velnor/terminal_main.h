#pragma once
// velnor on the controlling terminal, from the terminal's start to the board's end of run:
// the whole of `main`, kept apart so that a test or a benchmark runs exactly it with an
// image loaded through the image API first.
#include <functional>

#include "velnor/velnor.h"

namespace velnor::app {

// The board comes from VELNOR_BOARD with VELNOR_TRACE. `prepare`, when given, runs on the
// program object before its main. Returns the exit status: Velnor::main's, or 1 when the
// terminal refuses to start (the message on standard error) or the board's end of run
// fails. Everything for standard error waits until the terminal has been given back.
int run_on_terminal(const std::function<void(Velnor&)>& prepare = {});

}  // namespace velnor::app
