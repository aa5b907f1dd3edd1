#include "commands/command_main.h"

#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "commands/linux_command_io.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "commands/run.h"
#include "programmer/board_settings.h"

namespace velnor::commands {

namespace {

// The board's own lines (the simulated board's), each said once whole, broken to fit the
// terminal as the commands' lines are.
class BoardLines final : public std::streambuf {
 public:
  explicit BoardLines(CommandIo& console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    say_lines();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    pending_.append(text, static_cast<std::size_t>(size));
    say_lines();
    return size;
  }

 private:
  void say_lines() {
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      Reporter(console_, false).fault(std::string_view(pending_).substr(0, end));
      pending_.erase(0, end + 1);
    }
  }

  CommandIo& console_;
  std::string pending_;
};

}  // namespace

int command_main(int argc, const char* const* argv, const programmer::BoardSettings& settings,
                 std::shared_ptr<const platform::HeldPorts> held) {
  LinuxCommandIo console;
  BoardLines board_lines(console);
  std::ostream board_messages(&board_lines);
  Environment env;
  // Every line of a command ends with its line end.
  env.make_board = programmer::board_maker(settings, held, &board_messages);
  env.make_port_board = programmer::port_board_maker(settings, std::move(held));
  env.timing = settings.timing;
  const std::vector<std::string> args(argv + 1, argv + argc);
  return run_guarded(args, console, env);
}

int run_guarded(const std::vector<std::string>& args, CommandIo& console, const Environment& env) {
  try {
    return run_command(args, console, env);
  } catch (...) {
    // Every chip was released on the way out here: its session ends on every way out.
    console.err("velnor: " + internal_fault_text() + "\n");
    Result fault;
    fault.outcome = Outcome::unusable;
    return fault.exit_status();
  }
}

int cannot_drop_root_status() {
  Result result;
  result.outcome = Outcome::unusable;
  return result.exit_status();
}

}  // namespace velnor::commands
