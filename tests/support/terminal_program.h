#pragma once
// How a small program on the terminal for the tmux tests ends: a stop signal ends it as
// the signal's default action would, once the terminal is given back, so the pane's shell
// reports the signal; any other failure is said on standard error.
#include <signal.h>

#include <cstdio>
#include <exception>

#include "platform/error.h"

namespace velnor::test_support {

// Runs `body`, which holds the terminal; 0 when it returned, 1 when it failed.
template <typename Body>
int run_terminal_program(const char* name, Body&& body) {
  try {
    body();
  } catch (const Stop& stop) {
    ::signal(stop.signal_number(), SIG_DFL);
    ::raise(stop.signal_number());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name, error.what());
    return 1;
  }
  return 0;
}

}  // namespace velnor::test_support
