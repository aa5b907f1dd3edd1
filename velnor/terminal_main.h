#pragma once
// velnor on the controlling terminal, from the terminal's start to the board's end of run:
// the whole of `main` but its command line.

namespace velnor::app {

// The board comes from VELNOR_BOARD with VELNOR_TRACE. Returns the exit status:
// Velnor::main's, or 1 when the terminal refuses to start (the message on standard error)
// or the board's end of run fails. Everything for standard error (the stop line after a
// signal, the board's own lines and fault summary) waits until the terminal has been given
// back.
int run_on_terminal();

}  // namespace velnor::app
