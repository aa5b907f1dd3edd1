#pragma once
// velnor's command line when it is given one: the command, its FILE or lock bits, and
// the options, checked whole before anything is opened.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/devices.h"
#include "image/file_image.h"
#include "platform/error.h"
#include "commands/cli/serial.h"
#include "platform/port_choice.h"
#include "programmer/operations.h"
#include "platform/timing_setting.h"

namespace velnor::commands {

enum class Command { id, check, blank, erase, program, verify, read, lock, dump, checksum };

// Every command, in the order of the command table.
std::vector<Command> all_commands();
// "  id                 read the signature and name the chip\n...": the help's list.
std::string command_help_list();

std::string_view command_name(Command command);

// The lock bits a command programs.
struct LockBits {
  bool bit1 = false;
  bool bit2 = false;
  bool any() const { return bit1 || bit2; }
};

// The most boards a production run drives at once: the number keys 1 to 9 answer them.
inline constexpr std::size_t max_boards = 9;

struct Request {
  Command command = Command::id;
  std::string file;                       // program, verify, read; "-": standard in or out
  const driver::Device* device = nullptr;  // --device; null: auto, from the signature
  std::optional<image::FileFormat> format;
  std::optional<platform::PortName> port;  // the first --port
  // Every --port, in the order given: two or more are a production run's boards at once.
  std::vector<platform::PortName> ports;
  LockBits lock;  // program --lock, or lock's argument
  bool force = false;
  bool truncate = false;
  bool yes = false;
  bool quiet = false;
  bool json = false;
  bool erase = true;   // program without --no-erase
  bool verify = true;  // program without --no-verify
  bool help = false;   // --help or -h after the command, or `help COMMAND`
  bool help_all = false;  // `help` alone: every command
  // --timing; none: VELNOR_TIMING, else the fast profile.
  std::optional<platform::TimingProfile> timing;

  // program --repeat: a production run, chip after chip.
  bool repeat = false;
  std::optional<long> count;  // --count: the run ends after this many chips
  bool stop_on_fail = false;
  // The serial field of every source: --serial's address, start and step, or
  // --serial-at's address; --serial-bytes, --serial-format.
  std::optional<SerialField> serial;
  std::string serial_list;            // --serial-list FILE: the numbers from a list
  std::string serial_command;         // --serial-command CMD: from the user's generator
  std::optional<bool> serial_reuse;   // --serial-on-fail reuse|discard; nothing: the default
  std::chrono::milliseconds serial_timeout{5000};  // --serial-timeout SECONDS
  std::string log;                    // --log FILE; empty: none
  std::string job;                    // --job FILE: a production run's job file
  std::string job_crc32;              // the CRC-32 of its bytes, once it is read
  std::string job_image_crc32;        // the image's over the device, when it was made
  std::string ledger;                 // --ledger URI: the line's PostgreSQL ledger
  std::string station;                // --station NAME: this station's name in it
  // The options the command line gave, by name ("--count"), each once.
  std::vector<std::string> given;

  // The repair bench's options.
  std::optional<programmer::AddressRange> range;  // --range: that part of the chip alone
  std::optional<std::uint8_t> fill;  // --fill: the bytes a file does not give
  // --all or --max N: the full listing of the differences, this many of them.
  std::optional<std::size_t> listing;
  bool with_chip = false;  // dump FILE --chip: the file beside the chip
};

// Whether the command works on a chip, so that the board is opened: all but checksum and
// dump FILE.
bool needs_board(const Request& request);

// The command line refused: exit status 2. what() says what is wrong and, where a word
// was mistyped, the closest one.
class UsageError : public Error {
 public:
  using Error::Error;
};

// `args` are the words after the program's name, the command first.
Request parse_command_line(const std::vector<std::string>& args);

// What `velnor COMMAND --help` prints: the command's usage, its options and its exit
// statuses.
std::string command_usage(Command command);

// The one of `words` nearest to `word` by edit distance, when it is near enough to be
// what was meant; nothing otherwise.
std::optional<std::string> closest_word(std::string_view word,
                                        std::span<const std::string> words);

}  // namespace velnor::commands
