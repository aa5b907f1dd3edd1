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

// The options of each command beyond those every command has, in the order of its help.
constexpr std::string_view blank_options[] = {"--range", "--all", "--max"};
constexpr std::string_view program_options[] = {
    "--format", "--truncate", "--lock", "--no-verify", "--no-erase", "--repeat", "--count",
    "--stop-on-fail", "--serial", "--serial-bytes", "--serial-format", "--log", "--range",
    "--fill", "--serial-list", "--serial-command", "--serial-at", "--serial-on-fail",
    "--serial-timeout", "--job"};
constexpr std::string_view verify_options[] = {"--format", "--truncate", "--range",
                                               "--fill", "--all", "--max"};
constexpr std::string_view read_options[] = {"--format", "--range"};
constexpr std::string_view dump_options[] = {"--format", "--truncate", "--range", "--fill",
                                             "--chip"};
constexpr std::string_view checksum_options[] = {"--format", "--truncate", "--range", "--fill"};

// The commands, as data: their words, operands, options, help and whether they need a
// board; everything that lists the commands is drawn from this table.
struct CommandInfo {
  Command command;
  std::string_view name;
  std::string_view operand;  // "FILE", "[FILE]" (may be left out), "1|2|both", or empty
  // The options of this command beyond those every command has.
  std::span<const std::string_view> options;
  std::string_view list_line;  // "  program FILE       check the signature, ..."
  std::string_view summary;    // the first lines of its own help
  bool (*needs_board)(const Request& request) = always_board;
};

constexpr auto commands = std::to_array<CommandInfo>({
    {Command::id, "id", "", {},
     "  id                 read the signature and name the chip\n",
     "Reads the signature and names the chip.\n"},
    {Command::check, "check", "", {},
     "  check              check that a board answers on the port, and the socket\n",
     "Checks that a board answers on the port: twelve test patterns through the 8255's\n"
     "port A, RDY/BSY, then the signature; one verdict names what answers.\n"},
    {Command::blank, "blank", "", blank_options,
     "  blank              check that the chip is blank (every byte FF)\n",
     "Checks that the chip is blank: every byte FF.\n"},
    {Command::erase, "erase", "", {},
     "  erase              erase the code memory and both lock bits\n",
     "Erases the code memory and both lock bits.\n"},
    {Command::program, "program", "FILE", program_options,
     "  program FILE       check the signature, erase, program, verify\n",
     "Checks the signature, erases, programs FILE and verifies it; with --lock it then\n"
     "programs the lock bits, with --repeat chip after chip.\n"},
    {Command::verify, "verify", "FILE", verify_options,
     "  verify FILE        compare the chip with FILE\n",
     "Compares the chip with FILE.\n"},
    {Command::read, "read", "FILE", read_options,
     "  read FILE          read the whole chip into FILE\n",
     "Reads the whole chip into FILE.\n"},
    {Command::lock, "lock", "1|2|both", {},
     "  lock 1|2|both      program lock bits, after a question\n",
     "Programs lock bit 1, 2 or both, after a question. Lock bit 1 stops further\n"
     "programming; lock bit 2 also makes every byte read FF. Only erase clears them.\n"},
    {Command::dump, "dump", "[FILE]", dump_options,
     "  dump [FILE]        a hex view of the chip, or of FILE (no board), as\n"
     "                     hexdump -C; FILE --chip: the file beside the chip\n",
     "Shows the chip's bytes, or FILE's image without a board, as hexdump -C does; with\n"
     "FILE and --chip, the file beside the chip with the differing bytes marked.\n",
     board_unless_file_alone},
    {Command::checksum, "checksum", "FILE", checksum_options,
     "  checksum FILE      the CRC-32 and sum program gives FILE, without a board\n",
     "Prints the CRC-32 and 16-bit sum that program gives FILE, for each device or the\n"
     "one --device names, without a board.\n",
     never_board},
});

const CommandInfo& info(Command command) {
  return *std::find_if(commands.begin(), commands.end(),
                       [&](const CommandInfo& c) { return c.command == command; });
}

// Every command's options (those the table calls shared), then the command's own.
std::vector<const Option*> command_options(const CommandInfo& command) {
  std::vector<const Option*> own;
  for (const Option& option : options())
    if (option.group == OptionGroup::shared) own.push_back(&option);
  for (const std::string_view name : command.options) own.push_back(option_named(name));
  return own;
}

std::vector<std::string> option_names(const CommandInfo& command) {
  std::vector<std::string> names;
  for (const Option* option : command_options(command)) names.emplace_back(option->name);
  return names;
}

std::string command_list() {
  std::string list;
  for (const CommandInfo& c : commands) list += (list.empty() ? "" : ", ") + std::string(c.name);
  return list;
}

}  // namespace

std::optional<LockBits> parse_lock_bits(std::string_view text) {
  if (text == "1") return LockBits{true, false};
  if (text == "2") return LockBits{false, true};
  if (text == "both") return LockBits{true, true};
  return std::nullopt;
}

namespace {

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

[[noreturn]] void fail_for(const CommandInfo& command, const std::string& why) {
  throw UsageError("velnor " + std::string(command.name) + ": " + why);
}

std::string usage_line(const CommandInfo& command) {
  return "velnor " + std::string(command.name) +
         (command.operand.empty() ? "" : " " + std::string(command.operand)) + " [options]";
}

// The words of a command line into the options they give, each with its values as
// written, and the operand; refused where a word is no option of the command.
class Parser {
 public:
  explicit Parser(const CommandInfo& command) : command_(command) {}

  // Nothing when the words ask for the help.
  std::optional<std::vector<GivenOption>> parse(const std::vector<std::string>& words) {
    CLI::App app(std::string(command_.name));
    app.set_help_flag();
    app.allow_extras();
    app.positionals_at_end(false);
    const std::vector<const Option*> own = command_options(command_);
    // Each option's slot, in the order of the command's options.
    std::vector<Slot> slots(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
      const Option& option = *own[i];
      Slot& slot = slots[i];
      slot.option = &option;
      if (option.name == "--help") {
        slot.cli = app.add_flag("--help,-h", slot.on);
      } else if (option.flag) {
        slot.cli = app.add_flag(std::string(option.name), slot.on);
      } else if (option.name == "--port") {
        slot.cli = app.add_option(std::string(option.name), slot.values)
                       ->expected(1)
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      } else {
        slot.cli = app.add_option(std::string(option.name), slot.value);
      }
    }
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
    std::vector<GivenOption> given;
    for (Slot& slot : slots) {
      if (slot.cli->count() == 0) continue;
      GivenOption& option = given.emplace_back();
      option.option = slot.option;
      if (slot.option->flag) option.values = {slot.on ? "true" : "false"};
      else if (slot.option->name == "--port") option.values = slot.values;
      else option.values = {slot.value};
      if (slot.option->name == "--help" && slot.on) return std::nullopt;
    }
    check_extras(app.remaining());
    return given;
  }

  const std::string& operand() const { return operand_; }

 private:
  struct Slot {
    const Option* option = nullptr;
    CLI::Option* cli = nullptr;
    bool on = false;
    std::string value;
    std::vector<std::string> values;
  };

  [[noreturn]] void fail(const std::string& why) const { fail_for(command_, why); }

  // The words after "--": the operand, if the command takes one and none came before.
  void take_operands(std::span<const std::string> operands) {
    for (const std::string& word : operands) {
      if (!command_.operand.empty() && operand_.empty()) {
        operand_ = word;
        continue;
      }
      fail("'" + platform::escaped_name(word) + "' is one word too many (every word after -- is an operand): " +
           usage_line(command_));
    }
  }

  // CLI11's refusal ("--port: At Most 1 required but received 2") in the commands' words.
  static std::string option_fault(const std::string& said) {
    const std::size_t colon = said.find(": ");
    if (!said.starts_with("--") || colon == std::string::npos) return said + ". See velnor --help.";
    const std::string option = said.substr(0, colon);
    if (said.find("missing", colon) != std::string::npos) {
      std::string text = option + " needs a value";
      const Option* known = option_named(option);
      if (const std::string values = known ? known->hint_text() : std::string(); !values.empty())
        text += ": " + values;
      return text + ".";
    }
    if (said.find("At Most", colon) != std::string::npos) return option + " is given more than once.";
    return option + ": " + said.substr(colon + 2) + ". See velnor --help.";
  }

  void check_extras(const std::vector<std::string>& extras) const {
    for (const std::string& word : extras) {
      if (word == "--") continue;  // the end of the options, as on any command line
      if (word.size() < 2 || word[0] != '-') {
        fail("'" + platform::escaped_name(word) + "' is one word too many: " + usage_line(command_));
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

  const CommandInfo& command_;
  std::string operand_;
};

// The options given, judged whole: each option's own check from the table, in the order
// of the table's groups, and the checks of the options that go together.
class Judge final : public Taking {
 public:
  Judge(const CommandInfo& command, const std::vector<GivenOption>& given, std::string operand)
      : command_(command), given_(given), operand_(std::move(operand)) {}

  Request judge() {
    request_.command = command_.command;
    request_.given = given_;
    for (const GivenOption& option : given_)
      if (option.option->flag) option.option->take(*this, *option.option);
    // A job names its own image.
    if (given("--job")) {
      if (!operand_.empty())
        fail("'" + operand_ + "': the job names the image; velnor program --job JOB [options]");
      take(OptionGroup::run, "--job");
      if (request_.job.empty()) fail("--job needs a FILE.");
      request_.repeat = true;
      return request_;
    }
    take_operand();
    take(OptionGroup::shared);
    take(OptionGroup::file);
    take(OptionGroup::run);
    check_run();
    take(OptionGroup::bench);
    check_bench();
    return request_;
  }

  Request& request() override { return request_; }

  const std::vector<std::string>& values(const Option& option) const override {
    static const std::vector<std::string> none;
    const GivenOption* given = find(option.name);
    return given != nullptr ? given->values : none;
  }

  bool given(std::string_view option) const override { return find(option) != nullptr; }

  [[noreturn]] void fail(const std::string& why) const override { fail_for(command_, why); }

 private:
  const GivenOption* find(std::string_view name) const {
    for (const GivenOption& option : given_)
      if (option.option->name == name) return &option;
    return nullptr;
  }

  // The value of an option the checks below judge together with others.
  const std::string& text(std::string_view name) const { return values(*option_named(name)).front(); }

  // The group's options given, each through its own check, in the table's order; flags
  // were taken first.
  void take(OptionGroup group, std::string_view only = {}) {
    for (const Option& option : options()) {
      if (option.group != group || option.flag || option.take == nullptr) continue;
      if (!only.empty() && option.name != only) continue;
      if (given(option.name)) option.take(*this, option);
    }
  }

  void take_operand() {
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
  }

  // The repair bench's options that go together, judged before the board is touched as
  // the rest are.
  void check_bench() {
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
  void check_run() {
    for (const char* option : {"--count", "--stop-on-fail", "--log"}) {
      if (!request_.repeat && given(option))
        fail(std::string(option) + " belongs to a production run: give --repeat with it.");
    }
    if (given("--count")) {
      const auto count = parse_number(text("--count"));
      if (!count || *count < 1 || *count > 1000000)
        fail("--count " + text("--count") + ": give the number of chips, 1 to 1000000.");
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
      check_serial();
    }
    if (given("--log") && request_.log.empty()) fail("--log needs a FILE.");
  }

  // The list's and the command's field: --serial-at, and what they alone take.
  void check_source(SerialField& field) {
    const char* source = given("--serial-list") ? "--serial-list" : "--serial-command";
    if (!request_.repeat)
      fail(std::string(source) + " belongs to a production run: give --repeat with it.");
    if (given("--serial-list") && request_.serial_list.empty()) fail("--serial-list needs a FILE.");
    if (given("--serial-command") && request_.serial_command.empty())
      fail("--serial-command needs a command.");
    if (!given("--serial-at"))
      fail(std::string(source) + " needs --serial-at ADDR: where the chip's number goes.");
    const auto address = parse_number(text("--serial-at"));
    if (!address)
      fail("--serial-at " + text("--serial-at") + ": ADDR is not a number (decimal, or hexadecimal "
           "after 0x).");
    field.address = *address;
    if (given("--serial-command") && given("--serial-format"))
      fail("--serial-format goes with numbers: --serial-command prints the field's bytes "
           "themselves.");
    if (given("--serial-timeout")) {
      if (!given("--serial-command")) fail("--serial-timeout goes with --serial-command.");
      const std::string& timeout = text("--serial-timeout");
      double seconds = 0;
      const auto [end, error] =
          std::from_chars(timeout.data(), timeout.data() + timeout.size(), seconds);
      if (error != std::errc() || end != timeout.data() + timeout.size() ||
          !(seconds >= 0.01 && seconds <= 3600))
        fail("--serial-timeout " + timeout + ": give seconds, 0.01 to 3600.");
      request_.serial_timeout =
          std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
    }
  }

  void check_serial() {
    SerialField field;
    if (given("--serial-on-fail")) {
      if (!request_.repeat) fail("--serial-on-fail belongs to a production run: give --repeat.");
      if (text("--serial-on-fail") != "reuse" && text("--serial-on-fail") != "discard")
        fail("--serial-on-fail " + text("--serial-on-fail") + ": give reuse or discard.");
      request_.serial_reuse = text("--serial-on-fail") == "reuse";
    }
    const bool counter = given("--serial");
    const std::string serial = counter ? text("--serial") : std::string();
    if (counter) {
      if (given("--serial-at"))
        fail("--serial-at goes with --serial-list and --serial-command; --serial gives its "
             "ADDR itself.");
      if (given("--serial-timeout")) fail("--serial-timeout goes with --serial-command.");
      if (const std::string fault = parse_serial_spec(serial, field); !fault.empty())
        fail("--serial " + serial + ": " + fault + ".");
    } else {
      check_source(field);
    }
    // One chip gets one number: a step is a production run's.
    if (counter && !request_.repeat && std::count(serial.begin(), serial.end(), ':') > 1)
      fail("--serial " + serial + ": a STEP goes with --repeat; one chip takes ADDR:VALUE.");
    if (given("--serial-bytes")) {
      const auto bytes = parse_number(text("--serial-bytes"));
      if (!bytes || *bytes < 1 || *bytes > max_serial_bytes)
        fail("--serial-bytes " + text("--serial-bytes") + ": give 1 to 8.");
      field.bytes = static_cast<int>(*bytes);
    }
    if (given("--serial-format")) {
      const auto format = serial_format_from_keyword(text("--serial-format"));
      if (!format) fail("--serial-format " + text("--serial-format") + ": give le, be, bcd or ascii.");
      field.format = *format;
    }
    if (!counter) {
      request_.serial = field;
      return;
    }
    // The last number the run can give, when --count says how many there are.
    const auto more = static_cast<std::uint64_t>(request_.count.value_or(1) - 1);
    const std::optional<std::uint64_t> last = field.after(field.start, more);
    if (!last) fail("--serial " + serial + ": the numbers go beyond 64 bits.");
    if (field.start > field.largest() || *last > field.largest()) {
      const std::uint64_t too_large = field.start > field.largest() ? field.start : *last;
      fail("--serial " + serial + ": " + std::to_string(too_large) + " does not fit " +
           std::to_string(field.bytes) + (field.bytes == 1 ? " byte" : " bytes") + " as " +
           std::string(serial_format_keyword(field.format)) + " (at most " +
           std::to_string(field.largest()) + ").");
    }
    request_.serial = field;
  }

  const CommandInfo& command_;
  const std::vector<GivenOption>& given_;
  std::string operand_;
  Request request_;
};

Request parse_words(const CommandInfo& command, const std::vector<std::string>& words) {
  Parser parser(command);
  const std::optional<std::vector<GivenOption>> given = parser.parse(words);
  if (!given) {
    Request help;
    help.command = command.command;
    help.help = true;
    return help;
  }
  return Judge(command, *given, parser.operand()).judge();
}

}  // namespace

bool Request::gave(std::string_view option) const {
  return std::any_of(given.begin(), given.end(),
                     [&](const GivenOption& g) { return g.option->name == option; });
}

Request judge_options(Command command, const std::vector<GivenOption>& given,
                      const std::string& operand) {
  return Judge(info(command), given, operand).judge();
}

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
  for (const Option* option : command_options(c))
    if (option->name != "--help") text += option->help_text();
  text += option_named("--help")->help_text();
  const bool production = command == Command::program;
  if (production) {
    text += "\n";
    text += usage::production_run();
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
    if (command.name == word) return parse_words(command, {args.begin() + 1, args.end()});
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
