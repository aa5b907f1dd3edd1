#include "commands/command_steps.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

#include "commands/chip_run.h"
#include "commands/files.h"
#include "commands/results_log.h"
#include "image/format_error.h"
#include "image/given_bytes.h"
#include "image/hex_text.h"
#include "platform/timing_setting.h"

namespace velnor::commands {

namespace {

// The name is copied at once, because a later strsignal call may overwrite its buffer.
std::string signal_text(int signal) {
  const char* name = ::strsignal(signal);
  return "signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

void fail(Result& result, Outcome outcome, const std::string& message, int signal = 0) {
  // A chip that failed keeps its own outcome and message when the board then fails to finish as
  // well.
  if (result.outcome != Outcome::passed) return;
  result.outcome = outcome;
  result.message = message;
  result.signal = signal;
}

}  // namespace

void require_keys(const Request& request, const Console& console) {
  if (!request.yes && !console.input_is_terminal()) {
    throw Refused("standard input is not a terminal, so no key can answer the power "
                  "prompts. Give --yes once the chip is in the socket and powered.");
  }
}

const driver::Timing& timing_of(const Environment& env, const Request& request) {
  const bool set = env.timing != nullptr && *env.timing != '\0';
  const platform::TimingProfile named =
      set ? platform::parse_timing_setting(env.timing) : platform::TimingProfile::fast;
  return driver::timing_for(request.timing.value_or(named));
}

namespace {

// A name that says HEX or S-record over content that reads as binary is a text file the
// readers do not know the start of (a byte-order mark, a header line): taken as binary,
// the chip would get its characters. The user who means it says --format bin.
void check_named_format(const Request& request, const image::FileImage& input) {
  // An explicit --format settles the matter, and "-" has no extension to compare. Content
  // recognised as text passes whatever the name says, so only a binary reading is questioned.
  if (request.format || request.file == "-" || input.format() != image::FileFormat::bin) return;
  const image::FileFormat named = image::format_by_extension(request.file);
  if (named == image::FileFormat::bin) return;
  std::string why = request.file;
  why += ": the name says ";
  why += image::format_name(named);
  why += ", but the file does not start as one does; give --format bin to take it as a "
         "binary image";
  throw Refused(why);
}

// A binary image is at most 64 KB: a larger file is refused from its size and its
// first bytes, as the binary reader would refuse it once read whole.
void refuse_oversized_binary(const Request& request, std::string_view start,
                             std::uintmax_t size) {
  if (size <= image::address_space) return;
  const std::size_t mark = start.find_first_not_of(" \t\r\n");
  if (mark == std::string_view::npos || mark + 1 >= start.size()) return;  // not told yet
  if (request.format.value_or(image::detect_format(start)) != image::FileFormat::bin) return;
  throw image::FormatError(image::FormatError::Kind::too_large, 0,
                           "the file is longer than 64 KB, the most an image holds");
}

}  // namespace

image::FileImage load_input(const Request& request, Console& console, const Reporter& report) {
  std::string bytes;
  try {
    bytes = read_input_file(request.file, console, [&](std::string_view start, std::uintmax_t size) {
      refuse_oversized_binary(request, start, size);
    });
  } catch (const FileError& refused) {
    throw Refused(request.file + ": cannot be read: " + refused.what());
  }
  // Moved in, not copied: the file is held once on its way into the image.
  std::istringstream text(std::move(bytes));
  image::FileImage input = image::read_file_image(text, request.format);
  check_named_format(request, input);
  // A refusal comes before the board is touched; the warning of --truncate comes with
  // the chip's own check, once.
  if (request.device != nullptr && !request.truncate)
    check_fits(input, *request.device, request, report);
  return input;
}

void open_board(std::optional<BoardSession>& board, const Environment& env,
                const Request& request, const driver::Timing& timing, const Reporter& report) {
  const platform::PortChoice choice = platform::determineport({env.config, request.port});
  // Judged before make_board is called: a bad choice leaves `board` empty, and finish_board then
  // has nothing to do.
  if (const std::string fault = port_choice_fault(choice); !fault.empty()) throw BoardError(fault);
  board.emplace(env.make_board(), choice, timing);
  report.step("Using " + board->port_text());
}

void finish_board(std::optional<BoardSession>& board, Console& console, Result& result) {
  if (!board) return;
  try {
    board->board().finish();
  } catch (const std::exception& failed) {
    // Printed in any case, since fail drops the message when an earlier failure is already
    // recorded.
    console.err("velnor: " + std::string(failed.what()) + "\n");
    fail(result, Outcome::unusable, failed.what());
  }
}

// Must be called while an exception is being handled: the bare throw raises it again so that its
// type picks the outcome, and with none in hand it would end the program.
void note_failure(Result& result, const std::string& file, bool chip_released) {
  try {
    throw;
  } catch (const Stop& stop) {
    fail(result, Outcome::interrupted,
         "stopped by " + signal_text(stop.signal_number()) +
             (chip_released ? "; the chip was released" : ""),
         stop.signal_number());
  } catch (const Refused& refused) {
    fail(result, Outcome::refused, refused.what());
  } catch (const image::FormatError& refused) {
    fail(result, Outcome::refused, file + ": " + refused.what());
  } catch (const ChipFailed& failed) {
    fail(result, Outcome::failed, failed.what());
  } catch (const driver::NotReadyError& stuck) {
    fail(result, Outcome::failed,
         std::string(stuck.what()) + ": check the device in the socket and the board's power");
  } catch (const BoardError& refused) {
    fail(result, Outcome::unusable, refused.what());
  } catch (const driver::NoPortError& refused) {
    fail(result, Outcome::unusable, refused.what());
  } catch (const LogBusy& refused) {
    fail(result, Outcome::unusable, refused.what());
  } catch (const Error& failed) {
    // Error comes last because Refused and ChipFailed derive from it and the first matching
    // handler wins. An exception that matches no handler goes on to the caller.
    fail(result, Outcome::failed, failed.what());
  }
}

}  // namespace velnor::commands
