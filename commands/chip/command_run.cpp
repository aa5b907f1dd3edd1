/*
 * Carries one chip command from its request to an exit status. Refusals come first, then the board
 * is opened, the chip worked on and released, and the board finished; the result line, the prompt
 * to remove the chip, the JSON and the closing event follow in that order. The steps share one
 * result, which ChipRun fills in as it goes, so the reporting after a failed step still has what
 * was found before it. A file to be written is opened before the board and filled only after the
 * chip has been read.
 */
#include "commands/chip/command_run.h"

#include "commands/chip/bench.h"
#include "commands/chip/file_over_device.h"
#include "commands/chip/chip_run.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/commands.h"
#include "commands/chip/files.h"
#include "commands/chip/hex_view.h"
#include "commands/chip/preparation.h"
#include "commands/chip/json_value.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

constexpr std::string_view lock_question =
    "Lock bit 1 stops any further programming; lock bit 2 also stops reading back (every "
    "byte then reads FF). Only a chip erase clears them.";

}  // namespace

CommandRun::CommandRun(const Request& request, CommandIo& console, const Environment& env)
    : request_(request), console_(console), env_(env), report_(console, request.quiet) {
  result_.command = std::string(request.command->name);
  result_.file = request.file;
}

CommandRun::~CommandRun() = default;

int CommandRun::main() {
  attempt([&] {
    prepare();
    const std::string name = open_board(board_, env_, request_, *timing_, report_);
    if (env_.events != nullptr) {
      events_ = EventSink(env_.events, name, &board_->clock());
      events_.emit("board_opened", {{"ok", true}, {"message", nullptr}});
    }
    work_on_chip();
  });
  // The chip is released by now: the board's end of run comes before the result, so
  // that a chip whose file or trace was not kept whole is never said to have passed.
  finish_board(board_, console_, result_, true);
  say_result();
  if (chip_) events_.chip_result(result_);
  const bool powered = chip_ && chip_->powered();
  // Only a chip whose session began needs taking out. This runs through attempt too, because
  // read_key throws Stop when a signal arrives during the wait.
  if (powered && !request_.yes && result_.outcome != Outcome::interrupted)
    attempt([&] {
      const int number = events_.prompt(remove_prompt, {"any"});
      console_.err(std::string(remove_prompt) + "\n");
      const int key = console_.read_key();
      events_.answer(number, key, console_.key_from());
    });
  if (request_.json) write_json();
  // Comes after write_json, which can still turn a pass into a refusal, so that the event and the
  // exit status agree.
  if (EventStream* stream = env_.events; stream != nullptr) {
    stream->emit("run_end", {{"board", nullptr},
                             {"result", outcome_word(result_.outcome)},
                             {"exit_status", result_.exit_status()},
                             {"message", result_.message.empty() ? nlohmann::ordered_json(nullptr)
                                                                 : nlohmann::ordered_json(result_.message)},
                             {"dropped", stream->dropped()}});
  }
  return result_.exit_status();
}

template <typename Body>
void CommandRun::attempt(Body&& body) {
  // The powered test is passed as a callable because chip_ is still empty when the attempt starts
  // and is created inside the body.
  commands::attempt(
      result_, request_.file, [&] { return chip_ && chip_->powered(); }, body);
}

// Everything that can be refused before the board is touched.
void CommandRun::prepare() {
  const CommandSteps& steps = *request_.command->steps;
  require_keys(request_, console_);
  if (request_.json && steps.writes_image && request_.file == "-")
    throw Refused("read - writes the image to standard output, where --json would mix with it.");
  // main dereferences this pointer when it opens the board, so prepare has to run first.
  timing_ = &timing_of(env_, request_);
  if (request_.json && steps.shows_view)
    throw Refused("dump writes the hex view to standard output, where --json would mix with it.");
  try {
    prepare_image(prepared_, request_, steps.reads_image, console_, report_,
                  "the board was not touched");
  } catch (...) {
    // An input that was read before the refusal still gives the result its format.
    if (prepared_.input) result_.format = prepared_.input->format();
    throw;
  }
  if (prepared_.input) result_.format = prepared_.input->format();
  // A single run takes just the first number of the series; serial_bytes_ stays empty without one,
  // which work_on_chip tests.
  if (request_.serial) {
    serial_bytes_ = *request_.serial->encode(request_.serial->start);
    result_.serial = request_.serial->start;
  }
  if (steps.writes_image) {
    result_.format = request_.format.value_or(image::format_by_extension(request_.file));
    try {
      // Opening the output now refuses an unwritable file while the chip is still untouched; the
      // contents are committed in work_on_chip.
      output_.emplace(request_.file, console_);
    } catch (const FileError& refused) {
      throw Refused(platform::escaped_name(request_.file) +
                    ": cannot be written: " + refused.what());
    }
  }
  if (steps.asks && !request_.yes) ask_lock();
}

void CommandRun::ask_lock() {
  console_.err(std::string(lock_question) + "\n");
  std::string bits = request_.lock.bit1 && request_.lock.bit2 ? "lock bit 1 and lock bit 2"
                     : request_.lock.bit1                     ? "lock bit 1"
                                                              : "lock bit 2";
  const std::string question = "Program " + bits + "? (y/n) ";
  EventSink events(env_.events, "", nullptr);  // before the board: the run's own
  const int number = events.prompt(std::string(lock_question) + " " + question, {"y", "n"});
  console_.err(question);
  // Another key, say x, is sent as an answer event under the same number and the wait goes on.
  // read_key does not echo, so the accepted key is written out here.
  for (;;) {
    const int key = console_.read_key();
    events.answer(number, key, console_.key_from());
    if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
      console_.err(std::string(1, static_cast<char>(key)) + "\n");
      if (key == 'n' || key == 'N') throw Refused("not programmed: the question was answered no");
      return;
    }
  }
}

void CommandRun::work_on_chip() {
  // The sink and the serial number must be set before run(), which sends its first event at once
  // and merges the number into the image when programming.
  chip_.emplace(*board_, request_, prepared_.input ? &*prepared_.input : nullptr, console_, report_, result_);
  chip_->set_events(events_);
  if (!serial_bytes_.empty()) chip_->set_serial(request_.serial->address, serial_bytes_);
  chip_->run();
  // Reached only if run() did not throw, so a failed chip gets neither this step nor a committed
  // file.
  if (request_.command->steps->after != nullptr) request_.command->steps->after(*this);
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
      throw Refused((request_.file == "-" ? std::string("standard output")
                                          : platform::escaped_name(request_.file)) +
                    ": cannot be written: " + refused.what());
    }
  }
}

// Once the chip is released: the hex view on standard output, and beside a file, a chip
// that differs fails as its verify would.
void CommandRun::show_dump() {
  // chip_bytes() holds only the part read, so with a range from 0x100 its byte 0 must be shown as
  // address 0x100.
  const std::size_t start = range_or_whole(request_, chip_->chip_bytes().size()).start;
  if (!prepared_.input) {
    write_view(console_, canonical_view(chip_->chip_bytes(), start));
    return;
  }
  write_view(console_,
             side_by_side_view(chip_->file_bytes(), chip_->chip_bytes(), start,
                               console_.out_is_terminal() ? Marking::colour : Marking::marker));
  // ChipRun::dump recorded these without throwing, so that the view is written before the failure
  // is raised here.
  const Differences& differences = *result_.differing;
  if (differences.count == 0) return;
  throw ChipFailed(plural(differences.count, "location differs", "locations differ") +
                   " from the file");
}

void CommandRun::say_result() {
  if (result_.outcome == Outcome::passed && report_.quiet()) return;
  console_.err(result_line(result_) + "\n");
}

void CommandRun::write_json() {
  // The line is written whatever the outcome, but a failed write replaces only a pass; an earlier
  // failure keeps its own outcome.
  if (!write_json_line(console_, result_json(result_)) && result_.outcome == Outcome::passed)
    result_.outcome = Outcome::refused;
}

int run_chip_command(const Request& request, CommandIo& console, const Environment& env) {
  return CommandRun(request, console, env).main();
}

}  // namespace velnor::commands
