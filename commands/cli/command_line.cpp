#include "commands/cli/command_line.h"

#include <CLI/CLI.hpp>

#include "commands/cli/usage.h"
#include "platform/escaped_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <utility>

#include "commands/cli/range.h"

namespace velnor::commands {

namespace {

// Whether a command line needs the board: most always do.
bool always_board(const Request&) { return true; }
bool never_board(const Request&) { return false; }
// dump FILE shows the file alone; dump, and dump FILE --chip, the chip.
bool board_unless_file_alone(const Request& request) {
  return request.file.empty() || request.with_chip;
}

// The commands, as data: their words, operands, options, help and whether they need a
// board; everything that lists the commands is drawn from this table.
struct CommandInfo {
  Command command;
  std::string_view name;
  std::string_view operand;  // "FILE", "[FILE]" (may be left out), "1|2|both", or empty
  // The options of this command beyond those every command has.
  std::array<std::string_view, 22> options;
  std::string_view list_line;  // "  program FILE       check the signature, ..."
  std::string_view summary;    // the first lines of its own help
  bool (*needs_board)(const Request& request) = always_board;
};

constexpr std::array<CommandInfo, 10> commands{{
    {Command::id, "id", "", {},
     "  id                 read the signature and name the chip\n",
     "Reads the signature and names the chip.\n"},
    {Command::check, "check", "", {},
     "  check              check that a board answers on the port, and the socket\n",
     "Checks that a board answers on the port: twelve test patterns through the 8255's\n"
     "port A, RDY/BSY, then the signature; one verdict names what answers.\n"},
    {Command::blank, "blank", "", {"--range", "--all", "--max"},
     "  blank              check that the chip is blank (every byte FF)\n",
     "Checks that the chip is blank: every byte FF.\n"},
    {Command::erase, "erase", "", {},
     "  erase              erase the code memory and both lock bits\n",
     "Erases the code memory and both lock bits.\n"},
    {Command::program, "program", "FILE", {"--format", "--truncate", "--lock", "--no-verify", "--no-erase", "--repeat", "--count", "--stop-on-fail", "--serial", "--serial-bytes", "--serial-format", "--log", "--range", "--fill", "--serial-list", "--serial-command", "--serial-at", "--serial-on-fail", "--serial-timeout", "--job", "--ledger", "--station"},
     "  program FILE       check the signature, erase, program, verify\n",
     "Checks the signature, erases, programs FILE and verifies it; with --lock it then\n"
     "programs the lock bits, with --repeat chip after chip.\n"},
    {Command::verify, "verify", "FILE", {"--format", "--truncate", "--range", "--fill", "--all", "--max"},
     "  verify FILE        compare the chip with FILE\n",
     "Compares the chip with FILE.\n"},
    {Command::read, "read", "FILE", {"--format", "--range"},
     "  read FILE          read the whole chip into FILE\n",
     "Reads the whole chip into FILE.\n"},
    {Command::lock, "lock", "1|2|both", {},
     "  lock 1|2|both      program lock bits, after a question\n",
     "Programs lock bit 1, 2 or both, after a question. Lock bit 1 stops further\n"
     "programming; lock bit 2 also makes every byte read FF. Only erase clears them.\n"},
    {Command::dump, "dump", "[FILE]", {"--format", "--truncate", "--range", "--fill", "--chip"},
     "  dump [FILE]        a hex view of the chip, or of FILE (no board), as\n"
     "                     hexdump -C; FILE --chip: the file beside the chip\n",
     "Shows the chip's bytes, or FILE's image without a board, as hexdump -C does; with\n"
     "FILE and --chip, the file beside the chip with the differing bytes marked.\n",
     board_unless_file_alone},
    {Command::checksum, "checksum", "FILE", {"--format", "--truncate", "--range", "--fill"},
     "  checksum FILE      the CRC-32 and sum program gives FILE, without a board\n",
     "Prints the CRC-32 and 16-bit sum that program gives FILE, for each device or the\n"
     "one --device names, without a board.\n",
     never_board},
}};

constexpr std::array<std::string_view, 8> common_options{
    "--device", "--force", "--port", "--timing", "--yes", "--quiet", "--json", "--help"};

const CommandInfo& info(Command command) {
  return *std::find_if(commands.begin(), commands.end(),
                       [&](const CommandInfo& c) { return c.command == command; });
}

std::vector<std::string> option_names(const CommandInfo& command) {
  std::vector<std::string> names(common_options.begin(), common_options.end());
  for (const std::string_view option : command.options)
    if (!option.empty()) names.emplace_back(option);
  return names;
}

std::string command_list() {
  std::string list;
  for (const CommandInfo& c : commands) list += (list.empty() ? "" : ", ") + std::string(c.name);
  return list;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<LockBits> parse_lock_bits(std::string_view text) {
  if (text == "1") return LockBits{true, false};
  if (text == "2") return LockBits{false, true};
  if (text == "both") return LockBits{true, true};
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(const CommandInfo& command) : command_(command) {}

  Request parse(const std::vector<std::string>& words) {
    CLI::App app(std::string(command_.name));
    app.set_help_flag();
    app.allow_extras();
    app.positionals_at_end(false);
    app.add_flag("--help,-h", request_.help);
    app.add_option("--device", device_);
    app.add_flag("--force", request_.force);
    app.add_option("--port", ports_)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--timing", timing_);
    app.add_flag("--yes", request_.yes);
    app.add_flag("--quiet", request_.quiet);
    app.add_flag("--json", request_.json);
    const auto has = [&](std::string_view option) {
      return std::find(command_.options.begin(), command_.options.end(), option) !=
             command_.options.end();
    };
    bool no_verify = false;
    bool no_erase = false;
    if (has("--format")) app.add_option("--format", format_);
    if (has("--truncate")) app.add_flag("--truncate", request_.truncate);
    if (has("--lock")) app.add_option("--lock", lock_);
    if (has("--no-verify")) app.add_flag("--no-verify", no_verify);
    if (has("--no-erase")) app.add_flag("--no-erase", no_erase);
    if (has("--repeat")) {
      app.add_flag("--repeat", request_.repeat);
      app.add_option("--count", count_);
      app.add_flag("--stop-on-fail", request_.stop_on_fail);
      app.add_option("--serial", serial_);
      app.add_option("--serial-bytes", serial_bytes_);
      app.add_option("--serial-format", serial_format_);
      app.add_option("--log", request_.log);
      app.add_option("--serial-list", request_.serial_list);
      app.add_option("--serial-command", request_.serial_command);
      app.add_option("--serial-at", serial_at_);
      app.add_option("--serial-on-fail", serial_on_fail_);
      app.add_option("--serial-timeout", serial_timeout_);
      app.add_option("--job", request_.job);
      app.add_option("--ledger", request_.ledger);
      app.add_option("--station", request_.station);
    }
    if (has("--range")) app.add_option("--range", range_);
    if (has("--fill")) app.add_option("--fill", fill_);
    if (has("--all")) app.add_flag("--all", all_);
    if (has("--max")) app.add_option("--max", max_);
    if (has("--chip")) app.add_flag("--chip", request_.with_chip);
    if (!command_.operand.empty()) app.add_option("operand", operand_);

    // After "--" every word is an operand, however it looks: only those before it are
    // options, and CLI11 sees those alone.
    const auto end_of_options = std::find(words.begin(), words.end(), "--");
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(std::make_reverse_iterator(end_of_options), words.rend());
    try {
      app.parse(reversed);
    } catch (const CLI::ParseError& refused) {
      fail(option_fault(refused.what()));
    }
    if (end_of_options != words.end()) take_operands({std::next(end_of_options), words.end()});
    request_.command = command_.command;
    request_.verify = !no_verify;
    request_.erase = !no_erase;
    if (request_.help) return request_;
    check_extras(app.remaining());
    for (const CLI::Option* option : app.get_options())
      if (option->count() > 0 && option->get_name() != "operand")
        request_.given.push_back(option->get_name());
    check_values(app);
    return request_;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw UsageError("velnor " + std::string(command_.name) + ": " + why);
  }

  std::string usage_line() const {
    return "velnor " + std::string(command_.name) +
           (command_.operand.empty() ? "" : " " + std::string(command_.operand)) + " [options]";
  }

  // The words after "--": the operand, if the command takes one and none came before.
  void take_operands(std::span<const std::string> operands) {
    for (const std::string& word : operands) {
      if (!command_.operand.empty() && operand_.empty()) {
        operand_ = word;
        continue;
      }
      fail("'" + platform::escaped_name(word) + "' is one word too many (every word after -- is an operand): " +
           usage_line());
    }
  }

  // CLI11's refusal ("--port: At Most 1 required but received 2") in the commands' words.
  static std::string option_fault(const std::string& said) {
    const std::size_t colon = said.find(": ");
    if (!said.starts_with("--") || colon == std::string::npos) return said + ". See velnor --help.";
    const std::string option = said.substr(0, colon);
    if (said.find("missing", colon) != std::string::npos) {
      std::string text = option + " needs a value";
      if (const std::string values = option_values(option); !values.empty())
        text += ": " + values;
      return text + ".";
    }
    if (said.find("At Most", colon) != std::string::npos) return option + " is given more than once.";
    return option + ": " + said.substr(colon + 2) + ". See velnor --help.";
  }

  // What a value of `option` may be; the devices and the formats from their tables.
  static std::string option_values(std::string_view option) {
    if (option == "--device") return device_values();
    if (option == "--format") return format_values();
    constexpr std::pair<std::string_view, std::string_view> values[] = {
        {"--port", "give 1 (LPT1), 2 (LPT2) or /dev/parportN"},
        {"--lock", "give 1, 2 or both"},
        {"--count", "give the number of chips"},
        {"--serial", "give ADDR:START[:STEP]"},
        {"--serial-bytes", "give 1 to 8"},
        {"--serial-format", "give le, be, bcd or ascii"},
        {"--log", "give a FILE"},
        {"--ledger", "give a URI (a libpq connection string or URI)"},
        {"--station", "give a NAME"},
    };
    for (const auto& [name, text] : values)
      if (name == option) return std::string(text);
    return {};
  }
  // "give auto, 1051, 2051 or 4051", "give hex, srec or bin".
  static std::string device_values() {
    return "give auto, " + driver::device_list(&driver::Device::name, " or ");
  }
  static std::string format_values() {
    return "give " + image::format_keywords(", ", " or ");
  }

  void check_extras(const std::vector<std::string>& extras) const {
    for (const std::string& word : extras) {
      if (word == "--") continue;  // the end of the options, as on any command line
      if (word.size() < 2 || word[0] != '-') {
        fail("'" + platform::escaped_name(word) + "' is one word too many: " + usage_line());
      }
      const std::string option = word.substr(0, word.find('='));
      for (const CommandInfo& other : commands) {
        const auto& own = other.options;
        if (std::find(own.begin(), own.end(), option) != own.end())
          fail(option + " is an option of velnor " + std::string(other.name) + ", not of " +
               std::string(command_.name) + ".");
      }
      const std::vector<std::string> names = option_names(command_);
      const auto near = closest_word(option, names);
      fail("unknown option '" + platform::escaped_name(option) + "'" +
           (near ? "; did you mean '" + *near + "'?" : ". See velnor --help."));
    }
  }

  void check_values(const CLI::App& app) {
    const auto given = [&](const char* option) {
      const CLI::Option* known = app.get_option_no_throw(option);
      return known != nullptr && known->count() > 0;
    };
    // A job names its own image.
    if (given("--job")) {
      if (!operand_.empty())
        fail("'" + operand_ + "': the job names the image; velnor program --job JOB [options]");
      if (request_.job.empty()) fail("--job needs a FILE.");
      request_.repeat = true;
      return;
    }
    if (!command_.operand.empty() && command_.operand != "[FILE]" && operand_.empty()) {
      fail(std::string(command_.operand == "FILE" ? "FILE" : "the lock bits (1, 2 or both)") +
           " missing: velnor " + std::string(command_.name) + " " +
           std::string(command_.operand) + " [options]");
    }
    if (command_.command == Command::lock) {
      const auto bits = parse_lock_bits(operand_);
      if (!bits) fail("'" + operand_ + "' names no lock bits: give 1, 2 or both.");
      request_.lock = *bits;
    } else {
      request_.file = operand_;
    }
    if (given("--device") && device_ != "auto") {
      request_.device = driver::device_by_name(device_);
      if (request_.device == nullptr)
        fail("--device " + device_ + " is no device: " + device_values() + ".");
    }
    for (const std::string& port : ports_) {
      const std::optional<platform::PortName> name = platform::parse_port_name(port);
      if (!name) fail("--port " + port + ": give 1 (LPT1), 2 (LPT2) or /dev/parportN.");
      check_another_port(*name, port);
      request_.ports.push_back(*name);
    }
    if (given("--timing")) {
      if (timing_ == "fast") request_.timing = platform::TimingProfile::fast;
      else if (timing_ == "standard") request_.timing = platform::TimingProfile::standard;
      else fail("--timing " + timing_ + ": give fast or standard.");
    }
    if (!request_.ports.empty()) request_.port = request_.ports.front();
    if (given("--format")) {
      request_.format = image::format_from_keyword(format_);
      if (!request_.format) fail("--format " + format_ + ": " + format_values() + ".");
    }
    if (given("--lock")) {
      const auto bits = parse_lock_bits(lock_);
      if (!bits) fail("--lock " + lock_ + ": give 1, 2 or both.");
      request_.lock = *bits;
      if (!request_.verify)
        fail("--lock with --no-verify: the lock bits are programmed only after a good verify.");
    }
    check_run(given);
    check_bench(given);
  }

  // A second --port is a second board of a production run: never the same port again
  // (LPT1 is /dev/parport0), and no more than the number keys that answer the boards.
  void check_another_port(const platform::PortName& name, const std::string& word) const {
    if (request_.ports.empty()) return;
    if (!request_.repeat)
      fail("--port " + word + ": several boards at once are a production run's: velnor "
           "program FILE --repeat --port 1 --port 2 [options].");
    if (request_.ports.size() >= max_boards)
      fail("--port " + word + ": at most " + std::to_string(max_boards) +
           " boards at once, one for each number key that answers them.");
    const auto number = [](const platform::PortName& port) {
      return port.lpt ? platform::lpt_number(*port.lpt) : port.parport;
    };
    for (const platform::PortName& earlier : request_.ports) {
      if (number(earlier) != number(name)) continue;
      fail("--port " + word + ": " + earlier.text() +
           " is given already; each board is given once, with a --port of its own.");
    }
  }

  // The repair bench's options, judged before the board is touched as the rest are.
  template <typename Given>
  void check_bench(const Given& given) {
    if (given("--range")) {
      programmer::AddressRange range;
      if (const std::string fault = parse_range(range_, range); !fault.empty())
        fail("--range " + range_ + ": " + fault + ".");
      request_.range = range;
    }
    if (given("--fill")) {
      std::uint8_t byte = 0;
      if (const std::string fault = parse_byte(fill_, byte); !fault.empty())
        fail("--fill " + fill_ + ": " + fault + ".");
      request_.fill = byte;
    }
    if (all_ && given("--max")) fail("--all with --max: give one of them.");
    if (all_) request_.listing = programmer::every_difference;
    if (given("--max")) {
      const auto most = parse_number(max_);
      if (!most || *most > 65536) fail("--max " + max_ + ": give how many to list, 0 to 65536.");
      request_.listing = static_cast<std::size_t>(*most);
    }
    if (command_.command != Command::dump) return;
    if (request_.with_chip && request_.file.empty())
      fail("--chip shows a FILE beside the chip: velnor dump FILE --chip [options].");
    if (request_.file.empty()) {
      for (const char* option : {"--format", "--truncate", "--fill"})
        if (given(option)) fail(std::string(option) + " goes with a FILE: velnor dump FILE " + option + ".");
    }
  }

  // The production run's options go with --repeat alone, and are judged whole here, so
  // that a run is never refused at its hundredth chip for what its command line said.
  template <typename Given>
  void check_run(const Given& given) {
    for (const char* option : {"--count", "--stop-on-fail", "--log"}) {
      if (!request_.repeat && given(option))
        fail(std::string(option) + " belongs to a production run: give --repeat with it.");
    }
    if (given("--count")) {
      const auto count = parse_number(count_);
      if (!count || *count < 1 || *count > 1000000)
        fail("--count " + count_ + ": give the number of chips, 1 to 1000000.");
      request_.count = static_cast<long>(*count);
    } else if (request_.repeat && request_.yes) {
      fail("--repeat with --yes needs --count N: without prompts nothing else ends the run.");
    }
    const int sources = int{given("--serial")} + int{given("--serial-list")} +
                        int{given("--serial-command")};
    if (sources > 1)
      fail("--serial, --serial-list and --serial-command are three sources: give one.");
    if (sources == 0) {
      if (given("--serial-bytes") || given("--serial-format"))
        fail("--serial-bytes and --serial-format go with --serial ADDR:START[:STEP], "
             "--serial-list FILE or --serial-command CMD.");
      for (const char* option : {"--serial-at", "--serial-on-fail", "--serial-timeout"}) {
        if (given(option))
          fail(std::string(option) + " goes with --serial-list FILE or --serial-command CMD" +
               (std::string_view(option) == "--serial-on-fail" ? " or --serial" : "") + ".");
      }
    } else {
      check_serial(given);
    }
    if (given("--log") && request_.log.empty()) fail("--log needs a FILE.");
    check_ledger(given);
  }

  // The line's ledger goes with the station's own log, its journal.
  template <typename Given>
  void check_ledger(const Given& given) {
    for (const char* option : {"--ledger", "--station"}) {
      if (!request_.repeat && given(option))
        fail(std::string(option) + " belongs to a production run: give --repeat with it.");
    }
    if (given("--ledger") && request_.ledger.empty()) fail("--ledger needs a URI.");
    if (given("--station") && !given("--ledger"))
      fail("--station names this station in a ledger: give --ledger URI with it.");
    if (given("--station") && request_.station.empty()) fail("--station needs a NAME.");
    if (given("--ledger") && request_.log.empty())
      fail("--ledger needs --log FILE as well: the station keeps its own log beside the "
           "ledger, its journal.");
  }

  // The list's and the command's field: --serial-at, and what they alone take.
  template <typename Given>
  void check_source(const Given& given, SerialField& field) {
    const char* source = given("--serial-list") ? "--serial-list" : "--serial-command";
    if (!request_.repeat)
      fail(std::string(source) + " belongs to a production run: give --repeat with it.");
    if (given("--serial-list") && request_.serial_list.empty()) fail("--serial-list needs a FILE.");
    if (given("--serial-command") && request_.serial_command.empty())
      fail("--serial-command needs a command.");
    if (!given("--serial-at"))
      fail(std::string(source) + " needs --serial-at ADDR: where the chip's number goes.");
    const auto address = parse_number(serial_at_);
    if (!address)
      fail("--serial-at " + serial_at_ + ": ADDR is not a number (decimal, or hexadecimal "
           "after 0x).");
    field.address = *address;
    if (given("--serial-command") && given("--serial-format"))
      fail("--serial-format goes with numbers: --serial-command prints the field's bytes "
           "themselves.");
    if (given("--serial-timeout")) {
      if (!given("--serial-command")) fail("--serial-timeout goes with --serial-command.");
      double seconds = 0;
      const auto [end, error] = std::from_chars(
          serial_timeout_.data(), serial_timeout_.data() + serial_timeout_.size(), seconds);
      if (error != std::errc() || end != serial_timeout_.data() + serial_timeout_.size() ||
          !(seconds >= 0.01 && seconds <= 3600))
        fail("--serial-timeout " + serial_timeout_ + ": give seconds, 0.01 to 3600.");
      request_.serial_timeout =
          std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
    }
  }

  template <typename Given>
  void check_serial(const Given& given) {
    SerialField field;
    if (given("--serial-on-fail")) {
      if (!request_.repeat) fail("--serial-on-fail belongs to a production run: give --repeat.");
      if (serial_on_fail_ != "reuse" && serial_on_fail_ != "discard")
        fail("--serial-on-fail " + serial_on_fail_ + ": give reuse or discard.");
      request_.serial_reuse = serial_on_fail_ == "reuse";
    }
    const bool counter = given("--serial");
    if (counter) {
      if (given("--serial-at"))
        fail("--serial-at goes with --serial-list and --serial-command; --serial gives its "
             "ADDR itself.");
      if (given("--serial-timeout")) fail("--serial-timeout goes with --serial-command.");
      if (const std::string fault = parse_serial_spec(serial_, field); !fault.empty())
        fail("--serial " + serial_ + ": " + fault + ".");
    } else {
      check_source(given, field);
    }
    // One chip gets one number: a step is a production run's.
    if (counter && !request_.repeat && std::count(serial_.begin(), serial_.end(), ':') > 1)
      fail("--serial " + serial_ + ": a STEP goes with --repeat; one chip takes ADDR:VALUE.");
    if (given("--serial-bytes")) {
      const auto bytes = parse_number(serial_bytes_);
      if (!bytes || *bytes < 1 || *bytes > max_serial_bytes)
        fail("--serial-bytes " + serial_bytes_ + ": give 1 to 8.");
      field.bytes = static_cast<int>(*bytes);
    }
    if (given("--serial-format")) {
      const auto format = serial_format_from_keyword(serial_format_);
      if (!format) fail("--serial-format " + serial_format_ + ": give le, be, bcd or ascii.");
      field.format = *format;
    }
    if (!counter) {
      request_.serial = field;
      return;
    }
    // The last number the run can give, when --count says how many there are.
    const auto more = static_cast<std::uint64_t>(request_.count.value_or(1) - 1);
    const std::optional<std::uint64_t> last = field.after(field.start, more);
    if (!last) fail("--serial " + serial_ + ": the numbers go beyond 64 bits.");
    if (field.start > field.largest() || *last > field.largest()) {
      const std::uint64_t too_large = field.start > field.largest() ? field.start : *last;
      fail("--serial " + serial_ + ": " + std::to_string(too_large) + " does not fit " +
           std::to_string(field.bytes) + (field.bytes == 1 ? " byte" : " bytes") + " as " +
           std::string(serial_format_keyword(field.format)) + " (at most " +
           std::to_string(field.largest()) + ").");
    }
    request_.serial = field;
  }

  const CommandInfo& command_;
  Request request_;
  std::string operand_;
  std::string device_;
  std::vector<std::string> ports_;
  std::string timing_;
  std::string format_;
  std::string lock_;
  std::string count_;
  std::string serial_;
  std::string serial_bytes_;
  std::string serial_format_;
  std::string serial_at_;
  std::string serial_on_fail_;
  std::string serial_timeout_;
  std::string range_;
  std::string fill_;
  bool all_ = false;
  std::string max_;
};

}  // namespace

std::string_view command_name(Command command) { return info(command).name; }

bool needs_board(const Request& request) { return info(request.command).needs_board(request); }

std::vector<Command> all_commands() {
  std::vector<Command> all;
  for (const CommandInfo& c : commands) all.push_back(c.command);
  return all;
}

std::string command_help_list() {
  std::string text;
  for (const CommandInfo& c : commands) text += c.list_line;
  return text;
}

std::optional<std::string> closest_word(std::string_view word,
                                        std::span<const std::string> words) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  // Case is no mistake of spelling: VERIFY is verify.
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const std::string& candidate : words) {
    const std::size_t distance = edit_distance(lower, candidate);
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  // A third of the word may be wrong, and at least one letter: further than that the
  // word was most likely not meant as this one.
  const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
  if (!best || best_distance > allowed) return std::nullopt;
  return best;
}

std::string command_usage(Command command) {
  const CommandInfo& c = info(command);
  std::string text = "Usage: velnor " + std::string(c.name);
  if (!c.operand.empty()) text += " " + std::string(c.operand);
  text += " [options]\n\n";
  text += c.summary;
  if (c.operand == "FILE") {
    text += "\n";
    text += usage::files();
  }
  text += "\nOptions:\n";
  for (const std::string& name : option_names(c)) {
    const usage::OptionHelp* option = usage::option(name);
    if (option != nullptr && name != "--help") text += option->text();
  }
  text += usage::option("--help")->text();
  const bool production = command == Command::program;
  if (production) {
    text += "\n";
    text += usage::production_run;
  }
  text += "\n";
  text += usage::exit_status;
  if (production) {
    text += " ";
    text += usage::production_exit_status;
  }
  if (command == Command::check) {
    text += " ";
    text += usage::check_exit_status;
  }
  text += "\n\nEvery command: velnor --help. More: see man velnor\n";
  return text;
}

Request parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("velnor: no command given. The commands: " + command_list() + ".");
  // `velnor help COMMAND` is `velnor COMMAND --help`; `velnor help`, every command.
  if (args.front() == "help") {
    Request request;
    request.help = true;
    if (args.size() == 1) {
      request.help_all = true;
      return request;
    }
    if (args.size() > 2)
      throw UsageError("velnor help: '" + args[2] + "' is one word too many: velnor help COMMAND");
    for (const CommandInfo& command : commands) {
      if (command.name == args[1]) {
        request.command = command.command;
        return request;
      }
    }
    return parse_command_line({args[1]});  // refused, with the nearest command
  }
  const std::string& word = args.front();
  for (const CommandInfo& command : commands) {
    if (command.name == word)
      return Parser(command).parse(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (word.starts_with("-"))
    throw UsageError("velnor: " + word + ": the command comes first, then its options: "
                     "velnor COMMAND [options]. The commands: " + command_list() + ".");
  std::vector<std::string> names;
  for (const CommandInfo& command : commands) names.emplace_back(command.name);
  const auto near = closest_word(word, names);
  throw UsageError("velnor: '" + word + "' is not a command" +
                   (near ? "; did you mean '" + *near + "'?" : ".") +
                   " The commands: " + command_list() + " (see velnor --help).");
}

}  // namespace velnor::commands
