/*
 * Asks for the chip, then for power, before a chip's session takes the driver.
 */
#include "programmer/session.h"

#include "platform/error.h"
#include "programmer/power_prompts.h"

namespace velnor::programmer {

std::string_view prompt_text(PowerPrompt prompt) {
  switch (prompt) {
    case PowerPrompt::insert: return power_off_prompt;
    case PowerPrompt::power_on: return power_on_prompt;
    case PowerPrompt::remove: break;
  }
  return power_down_prompt;
}

std::string console_prompt(PowerPrompt prompt) {
  std::string line = "\n\r";
  line += prompt_text(prompt);
  return line;
}

void ask_power_up(Operator& op) {
  op.power_prompt(PowerPrompt::insert);
  op.power_prompt(PowerPrompt::power_on);
}

driver::Driver& Session::powered_up(Programmer& programmer, Operator& op) {
  ask_power_up(op);
  op.check_stop();
  op.powered_on();
  return programmer.driver();
}

// powered_up runs as chip_'s argument, so the prompts are answered before the ChipSession is
// built. The handler of a constructor's try block rethrows by itself, so the caller still gets the
// fault.
Session::Session(Programmer& programmer, Operator& op) try : chip_(powered_up(programmer, op)) {
} catch (const Error&) {
  programmer.driver().attach(nullptr);
}

}  // namespace velnor::programmer
