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
#include "commands/cli/options.h"
#include "commands/cli/serial.h"
#include "platform/port_choice.h"
#include "programmer/operations.h"
#include "platform/timing_setting.h"

namespace velnor::commands {

struct Request;
// What a command does, step by step: the chip room's (commands/chip/commands.h).
struct CommandSteps;

// What a command takes after its name.
enum class Operand { none, file, optional_file, lock_bits };
// "", "FILE", "[FILE]", "1|2|both".
std::string_view operand_text(Operand operand);

// A command, as a row of the command table (commands/chip/commands.cpp): its words, its
// operand, its options, its help, whether it needs the board, and what it does.
struct Command {
  std::string_view name;
  Operand operand = Operand::none;
  // Its options beyond those every command has, in the order of its help; then every
  // other option of `groups`, in the table's order (a new run option is program's so).
  std::span<const std::string_view> options = {};
  std::span<const OptionGroup> groups = {};
  std::string_view list_line = {};  // "  program FILE       check the signature, ..."
  std::string_view summary = {};    // the first lines of its own help
  // Whether the command line needs the board; null: it always does.
  bool (*needs_board)(const Request& request) = nullptr;
  // Its own checks of the options that go together, after every option's own.
  void (*check)(const Taking& taking) = nullptr;
  std::string (*more_help)() = nullptr;  // its help's part after the options
  std::string_view exit_status = {};     // its exit statuses beyond every command's
  const CommandSteps* steps = nullptr;
};

// Every command's options (those the table calls shared), then the command's own, in the
// order of its help.
std::vector<const Option*> command_options(const Command& command);

// "  id                 read the signature and name the chip\n...": the help's list.
std::string command_help_list(std::span<const Command> commands);

// The lock bits a command programs.
struct LockBits {
  bool bit1 = false;
  bool bit2 = false;
  bool any() const { return bit1 || bit2; }
};

// "1", "2" or "both"; nothing for anything else.
std::optional<LockBits> parse_lock_bits(std::string_view text);

// The most boards a production run drives at once: the number keys 1 to 9 answer them.
inline constexpr std::size_t max_boards = 9;

// The options every command shares.
struct SharedOptions {
  const driver::Device* device = nullptr;  // --device; null: auto, from the signature
  std::optional<platform::PortName> port;  // the first --port
  // Every --port, in the order given: two or more are a production run's boards at once.
  std::vector<platform::PortName> ports;
  bool force = false;
  bool yes = false;
  bool quiet = false;
  bool json = false;
  std::string events;  // --events TARGET: the run's events as JSON Lines
  // --timing; none: VELNOR_TIMING, else the fast profile.
  std::optional<platform::TimingProfile> timing;
};

// The repair bench's options.
struct BenchOptions {
  std::optional<programmer::AddressRange> range;  // --range: that part of the chip alone
  std::optional<std::uint8_t> fill;  // --fill: the bytes a file does not give
  // --all or --max N: the full listing of the differences, this many of them.
  std::optional<std::size_t> listing;
  bool with_chip = false;  // dump FILE --chip: the file beside the chip
};

// A production run's options (program --repeat), and the one chip's serial number.
struct RunOptions {
  bool repeat = false;
  std::optional<long> count;  // --count: the run ends after this many chips
  std::optional<long> passed;  // --passed: the run ends after this many passed chips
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
  // Followed and steered by other programs: --control SOURCE (commands as JSON Lines),
  // --http ADDRESS:PORT (the station page) and --http-token FILE.
  std::string control;
  std::string http;
  std::string http_token;
};

// One option as the command line or a job gave it: its values as written (--port's
// each), a flag's "true" or "false".
struct GivenOption {
  const Option* option = nullptr;
  std::vector<std::string> values;
};

struct Request : SharedOptions, BenchOptions, RunOptions {
  const Command* command = nullptr;  // null for `help` alone
  std::string file;  // program, verify, read; "-": standard in or out
  std::optional<image::FileFormat> format;
  LockBits lock;  // program --lock, or lock's argument
  bool truncate = false;
  bool erase = true;   // program without --no-erase
  bool verify = true;  // program without --no-verify
  bool help = false;   // --help or -h after the command, or `help COMMAND`
  bool help_all = false;  // `help` alone: every command
  // What the command line gave, option by option, in the order of the command's options.
  std::vector<GivenOption> given;

  bool gave(std::string_view option) const;
};

// Whether the command works on a chip, so that the board is opened: all but checksum and
// dump FILE.
bool needs_board(const Request& request);
// dump FILE shows the file alone; dump, and dump FILE --chip, the chip.
bool board_unless_file_alone(const Request& request);
// dump's own: --chip needs a FILE, and so do --format, --truncate and --fill.
void check_dump(const Taking& taking);

// The command line refused: exit status 2. what() says what is wrong and, where a word
// was mistyped, the closest one.
class UsageError : public Error {
 public:
  using Error::Error;
};

// `args` are the words after the program's name, the command first, one of `commands`.
Request parse_command_line(std::span<const Command> commands,
                           const std::vector<std::string>& args);

// A command's options as given (a job's, with the operator's beside them) and its
// operand, judged as its command line would be. Throws UsageError.
Request judge_options(const Command& command, const std::vector<GivenOption>& given,
                      const std::string& operand);

// What `velnor COMMAND --help` prints: the command's usage, its options and its exit
// statuses.
std::string command_usage(const Command& command);

// The one of `words` nearest to `word` by edit distance, when it is near enough to be
// what was meant; nothing otherwise.
std::optional<std::string> closest_word(std::string_view word,
                                        std::span<const std::string> words);

}  // namespace velnor::commands
