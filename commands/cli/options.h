#pragma once
// The options of velnor COMMAND, as one table: each row is an option's name, what its
// value may be, its help, its key in a job file and the check that takes its value. The
// parser, every help text, a job's keys and their refusals are drawn from it; which
// command takes an option is said by the command's row (commands/chip/commands.cpp).
// A new option is a row here (with its check, when its value stands alone) and its name
// in the rows of the commands that take it; the request keeps its value (command_line.h).
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::commands {

struct Request;

// Which part of a request an option belongs to; the command line is judged in this order.
enum class OptionGroup {
  shared,  // every command's
  file,    // the file's and program's steps
  run,     // a production run's
  bench,   // the repair bench's
};

// What a job file's key holds.
enum class JobType { none, string, integer, boolean, number };

struct Option;

// What an option's check is given: the request it fills in and the way to refuse.
class Taking {
 public:
  virtual Request& request() = 0;
  // The option's value, or its values (--port), as the command line or the job gave it.
  virtual const std::vector<std::string>& values(const Option& option) const = 0;
  virtual bool given(std::string_view option) const = 0;
  [[noreturn]] virtual void fail(const std::string& why) const = 0;

 protected:
  ~Taking() = default;
};

struct Option {
  std::string_view name = {};  // "--count"
  OptionGroup group = {};
  // Given beside --job: the operator's, which the job does not fix.
  bool beside_job = false;
  bool flag = false;  // takes no value: --yes, --force=false
  // What its value may be, said when the value is missing: "give the number of chips".
  std::string_view hint = {};
  // Its lines in the list of options; empty: none (another option's line tells it).
  std::string_view help = {};
  // Its lines in the production run's part of the help.
  std::string_view run_help = {};
  bool run_help_last = false;  // after the run's own: the boards and the job
  // Its key in a job file; empty: the operator's, never the job's.
  std::string_view job_key = {};
  JobType job_type = JobType::none;
  int job_order = 0;      // where the key stands in the file a job writes
  bool job_path = false;  // a path: from the job file's folder
  // A flag whose key says the opposite: --no-erase is erase = false.
  bool job_inverted = false;
  // Takes the given value into the request, or refuses it; null: the run's checks of the
  // whole command line take it (its values depend on each other).
  void (*take)(Taking& taking, const Option& option) = nullptr;
  // The hint and the help made from the device or format table.
  std::string (*made_hint)() = nullptr;
  std::string (*made_help)() = nullptr;

  std::string hint_text() const { return made_hint ? made_hint() : std::string(hint); }
  std::string help_text() const { return made_help ? made_help() : std::string(help); }
};

// Every option, in the order of the help's list of options.
std::span<const Option> options();
const Option* option_named(std::string_view name);
const Option* option_of_job_key(std::string_view key);

}  // namespace velnor::commands
