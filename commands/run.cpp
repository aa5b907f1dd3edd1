#include "commands/run.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/chip/bench.h"
#include "commands/chip/chip_run.h"
#include "commands/chip/hex_view.h"
#include "programmer/board_settings.h"
#include "commands/cli/command_line.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/files.h"
#include "commands/production/job.h"
#include "commands/production/ledger_command.h"
#include "commands/production/report.h"
#include "commands/chip/json_value.h"
#include "commands/production/production_run.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "commands/cli/usage.h"
#include "driver/driver.h"
#include "driver/timing.h"
#include "image/file_image.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"
#include "platform/timing_setting.h"

namespace velnor::commands {

namespace {

constexpr std::string_view lock_question =
    "Lock bit 1 stops any further programming; lock bit 2 also stops reading back (every "
    "byte then reads FF). Only a chip erase clears them.";

bool takes_input(const Request& request) {
  return request.command == Command::program || request.command == Command::verify ||
         (request.command == Command::dump && !request.file.empty());
}

class CommandRun {
 public:
  CommandRun(const Request& request, CommandIo& console, const Environment& env)
      : request_(request), console_(console), env_(env), report_(console, request.quiet) {
    result_.command = std::string(command_name(request.command));
    result_.file = request.file;
  }

  int main() {
    attempt([&] {
      prepare();
      open_board(board_, env_, request_, *timing_, report_);
      work_on_chip();
    });
    // The chip is released by now: the board's end of run comes before the result, so
    // that a chip whose file or trace was not kept whole is never said to have passed.
    finish_board(board_, console_, result_, true);
    say_result();
    const bool powered = chip_ && chip_->powered();
    if (powered && !request_.yes && result_.outcome != Outcome::interrupted)
      attempt([&] {
        console_.err(std::string(remove_prompt) + "\n");
        console_.read_key();
      });
    if (request_.json) write_json();
    return result_.exit_status();
  }

 private:
  template <typename Body>
  void attempt(Body&& body) {
    commands::attempt(result_, request_.file, [&] { return chip_ && chip_->powered(); }, body);
  }

  // Everything that can be refused before the board is touched.
  void prepare() {
    require_keys(request_, console_);
    if (request_.json && request_.command == Command::read && request_.file == "-")
      throw Refused("read - writes the image to standard output, where --json would mix with it.");
    timing_ = &timing_of(env_, request_);
    if (request_.json && request_.command == Command::dump)
      throw Refused("dump writes the hex view to standard output, where --json would mix with it.");
    check_range(request_, device_or_largest(request_), "the board was not touched");
    if (takes_input(request_)) {
      input_.emplace(load_input(request_, console_, report_));
      result_.format = input_->format();
    }
    if (request_.serial && request_.command == Command::program) {
      check_serial_field(*request_.serial, *input_, device_or_largest(request_), request_,
                         report_);
      serial_bytes_ = *request_.serial->encode(request_.serial->start);
      result_.serial = request_.serial->start;
    }
    if (request_.command == Command::read) {
      result_.format = request_.format.value_or(image::format_by_extension(request_.file));
      try {
        output_.emplace(request_.file, console_);
      } catch (const FileError& refused) {
        throw Refused(platform::escaped_name(request_.file) + ": cannot be written: " + refused.what());
      }
    }
    if (request_.command == Command::lock && !request_.yes) ask_lock();
  }

  void ask_lock() {
    console_.err(std::string(lock_question) + "\n");
    std::string bits = request_.lock.bit1 && request_.lock.bit2 ? "lock bit 1 and lock bit 2"
                       : request_.lock.bit1                      ? "lock bit 1"
                                                                 : "lock bit 2";
    console_.err("Program " + bits + "? (y/n) ");
    for (;;) {
      const int key = console_.read_key();
      if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
        console_.err(std::string(1, static_cast<char>(key)) + "\n");
        if (key == 'n' || key == 'N') throw Refused("not programmed: the question was answered no");
        return;
      }
    }
  }

  void work_on_chip() {
    chip_.emplace(*board_, request_, input_ ? &*input_ : nullptr, console_, report_, result_);
    if (!serial_bytes_.empty()) chip_->set_serial(request_.serial->address, serial_bytes_);
    chip_->run();
    if (request_.command == Command::dump) show_dump();
    if (output_) {
      const driver::Device& device = *result_.device;
      // A text format gives each record its address, so the file of a range verifies
      // against that range; a binary file is the range's bytes alone.
      const std::string contents = image::file_contents(
          *result_.format, chip_->chip_bytes(), device.chip,
          range_or_whole(request_, static_cast<std::size_t>(device.size)).start);
      try {
        output_->commit(contents);
      } catch (const FileError& refused) {
        throw Refused((request_.file == "-" ? std::string("standard output") : platform::escaped_name(request_.file)) +
                      ": cannot be written: " + refused.what());
      }
    }
  }

  // Once the chip is released: the hex view on standard output, and beside a file, a chip
  // that differs fails as its verify would.
  void show_dump() {
    const std::size_t start = range_or_whole(request_, chip_->chip_bytes().size()).start;
    if (!input_) {
      write_view(console_, canonical_view(chip_->chip_bytes(), start));
      return;
    }
    write_view(console_,
               side_by_side_view(chip_->file_bytes(), chip_->chip_bytes(), start,
                                 console_.out_is_terminal() ? Marking::colour : Marking::marker));
    const Differences& differences = *result_.differing;
    if (differences.count == 0) return;
    throw ChipFailed(plural(differences.count, "location differs", "locations differ") +
                     " from the file");
  }

  void say_result() {
    if (result_.outcome == Outcome::passed && report_.quiet()) return;
    console_.err(result_line(result_) + "\n");
  }

  void write_json() {
    if (!write_json_line(console_, result_json(result_)) && result_.outcome == Outcome::passed)
      result_.outcome = Outcome::refused;
  }

  const Request& request_;
  CommandIo& console_;
  const Environment& env_;
  Reporter report_;
  Result result_;
  const driver::Timing* timing_ = &driver::standard_timing;
  std::optional<image::FileImage> input_;
  std::optional<OutputFile> output_;
  std::optional<programmer::Programmer> board_;
  std::optional<ChipRun> chip_;
  std::vector<std::uint8_t> serial_bytes_;  // program --serial without --repeat
};

// A script that asked for JSON gets its one object even when the command line that asked
// is refused: whether or not --json itself could be parsed, it was meant.
void refused_json(const std::vector<std::string>& args, const UsageError& refused, CommandIo& console) {
  Result result;
  result.outcome = Outcome::refused;
  result.message = refused.what();
  const std::vector<Command> all = all_commands();
  const auto named = std::find_if(all.begin(), all.end(), [&](Command c) {
    return !args.empty() && command_name(c) == args.front();
  });
  if (named != all.end()) result.command = std::string(command_name(*named));
  nlohmann::ordered_json json = result_json(result);
  if (result.command.empty()) json["command"] = nullptr;
  write_json_line(console, json);
}

}  // namespace

int run_command(const std::vector<std::string>& args, CommandIo& console, const Environment& env) {
  if (!args.empty() && args.front() == "job") return run_job_command(args, console);
  if (!args.empty() && args.front() == "ledger") return run_ledger_command(args, console);
  if (!args.empty() && args.front() == "report") return run_report_command(args, console);
  Request request;
  try {
    request = parse_command_line(args);
    if (!request.job.empty() && !request.help) request = job_request(args, request);
  } catch (const UsageError& refused) {
    console.err(std::string(refused.what()) + "\n");
    if (std::find(args.begin(), args.end(), "--json") != args.end()) refused_json(args, refused, console);
    return 2;
  } catch (const Refused& refused) {
    console.err("velnor program: --job " + std::string(refused.what()) + "\n");
    return 2;
  }
  if (request.help) {
    try {
      console.out(request.help_all ? commands_usage() : command_usage(request.command));
    } catch (const FileError&) {
      return 2;
    }
    return 0;
  }
  if (request.repeat) return run_production(request, console, env);
  if (!needs_board(request)) return run_file_command(request, console);
  return CommandRun(request, console, env).main();
}

}  // namespace velnor::commands
