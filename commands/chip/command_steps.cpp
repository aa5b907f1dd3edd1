#include "commands/chip/command_steps.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

#include "commands/chip/chip_run.h"
#include "commands/chip/commands.h"
#include "commands/chip/file_over_device.h"
#include "commands/chip/json_value.h"
#include "commands/chip/files.h"
#include "image/format_error.h"
#include "image/given_bytes.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

std::string signal_text(int signal) {
  const char* name = ::strsignal(signal);
  return "signal " + std::to_string(signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

void fail(Result& result, Outcome outcome, const std::string& message, int signal = 0) {
  if (result.outcome != Outcome::passed) return;
  result.outcome = outcome;
  result.message = message;
  result.signal = signal;
}

}  // namespace

void require_keys(const Request& request, const CommandIo& console) {
  // A run steered from outside takes its answers from there.
  const bool steered = !request.control.empty() || !request.http.empty();
  if (!request.yes && !console.input_is_terminal() && !steered) {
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
  if (request.format || request.file == "-" || input.format() != image::FileFormat::bin) return;
  const image::FileFormat named = image::format_by_extension(request.file);
  if (named == image::FileFormat::bin) return;
  std::string why = platform::escaped_name(request.file);
  why += ": the name says ";
  why += image::format_name(named);
  why += ", but the file does not start as one does; give --format bin to take it as a "
         "binary image";
  throw Refused(why);
}

constexpr const char* too_long = "the file is longer than 64 KB, the most an image holds";

// A file named binary whose content starts as a text format is read as that format; when
// it is refused as one, the user may well have meant the binary it is named.
image::FileImage read_named(std::istream& text, const Request& request) {
  try {
    return image::read_file_image(text, request.format);
  } catch (const image::FormatError& refused) {
    if (request.format || request.file == "-" || refused.kind() == image::FormatError::Kind::too_large ||
        image::format_by_extension(request.file) != image::FileFormat::bin)
      throw;
    throw image::FormatError(refused.kind(), refused.line(),
                             std::string(refused.what()) +
                                 "; the name says binary: give --format bin to take it as one");
  }
}

// A binary image is at most 64 KB: a larger file is refused from its size and its
// first bytes, as the binary reader would refuse it once read whole.
void refuse_oversized_binary(const Request& request, std::string_view start,
                             std::uintmax_t size) {
  if (size <= image::address_space) return;
  const std::size_t mark = start.find_first_not_of(" \t\r\n");
  if (mark == std::string_view::npos || mark + 1 >= start.size()) return;  // not told yet
  if (request.format.value_or(image::detect_format(start)) != image::FileFormat::bin) return;
  throw image::FormatError(image::FormatError::Kind::too_large, 0, too_long);
}

// An image whose every byte is FF programs nothing: an erased chip passes its verify, as
// a clone of a chip that lock bit 2 kept from being read would. A fill or a serial number
// puts other bytes in.
bool leaves_chip_erased(const image::FileImage& input, const Request& request) {
  if (request.serial || (request.fill && *request.fill != 0xFF)) return false;
  for (std::size_t a = 0; a < input.end(); ++a)
    if (input.given(a) && input.at(a) != 0xFF) return false;
  return true;
}

}  // namespace

image::FileImage load_input(const Request& request, CommandIo& console, const Reporter& report) {
  // The keyboard is no image: whatever was typed would be programmed as one.
  if (request.file == "-" && console.input_is_terminal()) {
    throw Refused("- reads the image from standard input, which is a terminal: send the "
                  "image through a pipe (... | velnor " + std::string(request.command->name) +
                  " -), or give the file's name");
  }
  std::string bytes;
  try {
    bytes = read_input_file(request.file, console, [&](std::string_view start, std::uintmax_t size) {
      refuse_oversized_binary(request, start, size);
    });
  } catch (const FileError& refused) {
    // Beyond what any image file takes: said as a binary file too long is.
    if (refused.error_number() == EFBIG)
      throw image::FormatError(image::FormatError::Kind::too_large, 0, too_long);
    throw Refused(platform::escaped_name(request.file) + ": cannot be read: " + refused.what());
  }
  // Moved in, not copied: the file is held once on its way into the image.
  std::istringstream text(std::move(bytes));
  image::FileImage input = read_named(text, request);
  check_named_format(request, input);
  // Programmed, it would erase the chip and pass; verified, pass whatever the chip holds.
  const std::string named =
      request.file == "-" ? "standard input" : platform::escaped_name(request.file);
  if (input.given_count() == 0) throw Refused(named + " gives no data bytes");
  if (request.command->steps->programs_image && !request.force && leaves_chip_erased(input, request))
    throw Refused(named + " gives only FF bytes, which leave the chip erased: it may be the "
                  "read of a read-protected chip. Give --force to program it all the same");
  // A refusal comes before the board is touched; the warning of --truncate comes with
  // the chip's own check, once.
  if (request.device != nullptr && !request.truncate)
    check_fits(input, *request.device, request, report);
  return input;
}

namespace {

constexpr programmer::Remedies remedies{
    "give another --port.", "Give --port, or run velnor and choose SELECT PORT."};

// "velnor.cfg is missing and no --port was given ...", or nothing when `choice` names a
// port to open: said before the board is made.
std::string port_choice_fault(const platform::PortChoice& choice) {
  if (choice.given || choice.lpt) return {};
  if (!choice.config_missing) return programmer::no_port_named(remedies);
  if (!choice.missing_reason.empty()) {
    return "velnor.cfg cannot be used: " + choice.missing_reason +
           ". Give --port 1, 2 or /dev/parportN, or run velnor and choose SELECT PORT.";
  }
  return "no port: give --port 1, 2 or /dev/parportN, or run velnor and choose SELECT "
         "PORT, which writes velnor.cfg in this folder.";
}

// The board `made` on the port `choice` names, quiet as the reporter is, with the step
// line that says which.
void start_board(std::optional<programmer::Programmer>& board,
                 std::unique_ptr<platform::Board> made, const platform::PortChoice& choice,
                 const driver::Timing& timing, const Reporter& report) {
  board.emplace(std::move(made), timing);
  board->board().set_quiet(report.quiet());
  board->open(choice, remedies);
  report.step("Using " + board->port_text());
}

}  // namespace

std::string open_board(std::optional<programmer::Programmer>& board, const Environment& env,
                       const Request& request, const driver::Timing& timing,
                       const Reporter& report) {
  const platform::PortChoice choice = platform::determineport({env.config, request.port});
  if (const std::string fault = port_choice_fault(choice); !fault.empty()) throw BoardError(fault);
  start_board(board, env.make_board(), choice, timing, report);
  return choice.given ? choice.given->text() : platform::lpt_name(*choice.lpt);
}

std::string port_key(const platform::PortName& port) {
  if (port.lpt) return std::to_string(platform::lpt_number(*port.lpt) + 1);
  return "parport" + std::to_string(port.parport);
}

void open_board_at(std::optional<programmer::Programmer>& board, const Environment& env,
                   const platform::PortName& port, const driver::Timing& timing,
                   const Reporter& report, std::ostream& messages) {
  if (!env.make_port_board)
    throw BoardError("this program drives one board at a time: give one --port.");
  platform::PortChoice choice;
  choice.given = port;
  choice.lpt = port.lpt;
  start_board(board, env.make_port_board(port_key(port), messages), choice, timing, report);
}

bool write_json_line(CommandIo& console, const nlohmann::ordered_json& json) {
  try {
    console.out(json_line(json));
    return true;
  } catch (const FileError& lost) {
    console.err("velnor: standard output: " + std::string(lost.what()) + "\n");
    return false;
  }
}

void finish_board(std::optional<programmer::Programmer>& board, CommandIo& console,
                  Result& result, bool result_line_follows) {
  if (!board) return;
  try {
    board->board().finish();
  } catch (const std::exception& failed) {
    if (!result_line_follows || result.outcome != Outcome::passed)
      console.err("velnor: " + std::string(failed.what()) + "\n");
    std::string message = failed.what();
    // The result line goes on after it.
    if (message.ends_with('.')) message.pop_back();
    fail(result, Outcome::unusable, message);
  }
}

bool internal_fault_in_flight() {
  try {
    throw;
  } catch (const Error&) {
    return false;
  } catch (const Stop&) {
    return false;
  } catch (...) {
    return true;
  }
}

std::string internal_fault_text() {
  try {
    throw;
  } catch (const std::exception& fault) {
    return std::string("internal fault: ") + fault.what();
  } catch (...) {
    return "internal fault: an exception of no known kind";
  }
}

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
    fail(result, Outcome::refused, platform::escaped_name(file) + ": " + refused.what());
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
    fail(result, Outcome::failed, failed.what());
  }
}

}  // namespace velnor::commands
