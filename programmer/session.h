#pragma once
// A chip's session as every front end holds it: the power prompts, said and answered the
// front end's way (the full-screen windows, quillet's console lines, the commands' lines
// or --yes), then the chip in its programming modes from init_programmer to release_chip.
#include <string>
#include <string_view>

#include "driver/chip_session.h"
#include "programmer/programmer.h"

namespace velnor::programmer {

// The prompts around a chip's session: before it the chip goes in with the power off and
// then the power comes on; after it the power goes off and the chip comes out.
enum class PowerPrompt { insert, power_on, remove };

// The words of each, the same for every front end.
std::string_view prompt_text(PowerPrompt prompt);

// What a front end supplies to a session and the operations: the prompts and the stops.
class Operator {
 public:
  virtual ~Operator() = default;
  // Says `prompt` and waits for the user's key, or answers it itself (--yes).
  virtual void power_prompt(PowerPrompt prompt) = 0;
  // Throws Stop when a stop signal has arrived; called between the steps on a chip.
  virtual void check_stop() {}
  // The prompts are answered and the chip's session is about to begin: what the board
  // does from here on is the board's time, not the user's.
  virtual void powered_on() {}
};

// `prompt` as the console programs (quillet, the full-screen velnor) print it: on a line
// of its own, "\n\r" first.
std::string console_prompt(PowerPrompt prompt);

// The two prompts before a chip's session, for a front end that asks them without one
// (no port to start it on).
void ask_power_up(Operator& op);

class Session {
 public:
  // ask_power_up, then init_programmer on the programmer's open port. Should that fail
  // part way, the chip is released as far as the port still allows and the driver is let
  // go of the port before the fault goes on.
  Session(Programmer& programmer, Operator& op);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // release_chip now; the destructor then leaves the chip alone. Throws as release_chip
  // does.
  void end() { chip_.end(); }
  // end() on a way out, where a fault can no longer be said: false when the chip could
  // not be reached or the session had ended already.
  bool end_quietly() { return chip_.end_quietly(); }

 private:
  static driver::Driver& powered_up(Programmer& programmer, Operator& op);

  driver::ChipSession chip_;
};

}  // namespace velnor::programmer
