/*
 * Turns the words after velnor into a Request, or refuses them with a UsageError that says what to
 * give instead. parse_command_line() finds the command in the table, Parser has CLI11 split its
 * words into options with their values as written, and Judge checks values and combinations and
 * fills in the request. Flags are taken before the rest, because the later checks rely on what
 * they set. The usage texts and the spelling hints are built from the same tables as the parser,
 * so they name the options it takes. Requests and options hold pointers into those tables, which
 * must outlive them.
 */
#include "commands/cli/command_line.h"

#include <CLI/CLI.hpp>

#include "commands/cli/usage.h"
#include "platform/escaped_name.h"
#include "platform/listed.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "commands/cli/range.h"

namespace velnor::commands {

// Gives the order in which the options are parsed and shown in the help: the shared ones, those
// the command names, then the rest of its groups. Duplicates are looked for in the last pass
// alone, so a command must not name a shared option itself.
std::vector<const Option*> command_options(const Command& command) {
  std::vector<const Option*> own;
  for (const Option& option : options())
    if (option.group == OptionGroup::shared) own.push_back(&option);
  // The pointer is kept unchecked, so each name in a command's list must be one that
  // option_named() knows.
  for (const std::string_view name : command.options) own.push_back(option_named(name));
  for (const Option& option : options()) {
    const bool grouped = std::find(command.groups.begin(), command.groups.end(), option.group) !=
                         command.groups.end();
    // Options are compared by address, which works as long as options() and option_named() hand
    // out entries of one and the same table.
    if (grouped && std::find(own.begin(), own.end(), &option) == own.end()) own.push_back(&option);
  }
  return own;
}

namespace {

std::vector<std::string> option_names(const Command& command) {
  std::vector<std::string> names;
  for (const Option* option : command_options(command)) names.emplace_back(option->name);
  return names;
}

std::string command_list(std::span<const Command> commands) {
  std::string list;
  // The empty list marks the first name, which gets no comma before it.
  for (const Command& c : commands) list += (list.empty() ? "" : ", ") + std::string(c.name);
  return list;
}

}  // namespace

// The two values are bit 1 and bit 2. The match is exact, and anything else, such as "12" or
// "Both", gives nothing for the caller to refuse.
std::optional<LockBits> parse_lock_bits(std::string_view text) {
  if (text == "1") return LockBits{true, false};
  if (text == "2") return LockBits{false, true};
  if (text == "both") return LockBits{true, true};
  return std::nullopt;
}

namespace {

// Edits from a to b, two letters swapped counting as one edit: "jbo" is one from "job".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows are enough, as a cell needs its own row, the one above and, for a swap, the one
  // above that.
  std::vector<std::size_t> before(b.size() + 1);  // the row of i - 2
  std::vector<std::size_t> above(b.size() + 1);   // of i - 1
  std::vector<std::size_t> row(b.size() + 1);
  // The row for an empty a: reaching the first j letters of b takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Two swaps move the rows on by one without copying. What lands in row is the oldest one, and
    // it is overwritten from column 0 on.
    before.swap(above);
    above.swap(row);
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The least of three ways: drop a letter of a, add a letter of b, or go on from the
      // diagonal, which costs nothing when the letters agree and 1 when one replaces the other.
      row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The swap reaches back two rows and two columns. For "jbo" and "job" at i = 3, j = 3, "bo"
      // meets "ob", before[1] is 0 ("j" against "j"), and the cell becomes 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
  }
  return row[b.size()];
}

// Every refusal tied to a command goes through here, so they all begin with "velnor" and its name.
[[noreturn]] void fail_for(const Command& command, const std::string& why) {
  throw UsageError("velnor " + std::string(command.name) + ": " + why);
}

std::string usage_line(const Command& command) {
  const std::string_view operand = operand_text(command.operand);
  // A command without an operand has an empty text for it, and its space is left out too: "velnor
  // erase [options]" against "velnor verify FILE [options]".
  return "velnor " + std::string(command.name) +
         (operand.empty() ? "" : " " + std::string(operand)) + " [options]";
}

// The words of a command line into the options they give, each with its values as
// written, and the operand; refused where a word is no option of the command.
class Parser {
 public:
  // The whole table is needed beside the one command so that a refusal can say which other command
  // an option belongs to. Both are held without a copy.
  Parser(std::span<const Command> commands, const Command& command)
      : commands_(commands), command_(command) {}

  // Nothing when the words ask for the help.
  std::optional<std::vector<GivenOption>> parse(const std::vector<std::string>& words) {
    CLI::App app(std::string(command_.name));
    // Takes away CLI11's own help option, which would print and leave by itself; --help is added
    // below as a plain flag.
    app.set_help_flag();
    // Unknown words are collected instead of refused, so that check_extras() can answer them with
    // a better hint.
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
        // The one option that may be repeated. Each --port takes exactly one word, so it does not
        // swallow the operand after it, and the values of all of them are kept. The others stay
        // with CLI11's default, which refuses a second one.
        slot.cli = app.add_option(std::string(option.name), slot.values)
                       ->expected(1)
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      } else {
        slot.cli = app.add_option(std::string(option.name), slot.value);
      }
    }
    if (command_.operand != Operand::none) app.add_option("operand", operand_);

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
    // Without a "--" the iterator is already at the end and must not be moved on, hence the test.
    if (end_of_options != words.end()) take_operands({std::next(end_of_options), words.end()});
    std::vector<GivenOption> given;
    for (Slot& slot : slots) {
      // Left out when not written, so that a default is never mistaken for something the user
      // gave.
      if (slot.cli->count() == 0) continue;
      GivenOption& option = given.emplace_back();
      option.option = slot.option;
      if (slot.option->flag) option.values = {slot.on ? "true" : "false"};
      else if (slot.option->name == "--port") option.values = slot.values;
      else option.values = {slot.value};
      // Help wins over stray words and missing operands, since this comes before check_extras()
      // and before any judging. What CLI11 refuses itself, such as an option without its value,
      // has already been refused by then.
      if (slot.option->name == "--help" && slot.on) return std::nullopt;
    }
    check_extras(app.remaining());
    return given;
  }

  const std::string& operand() const { return operand_; }

 private:
  // Where CLI11 puts what it finds for one option; which of the three holds the value depends on
  // how it was added. The cli pointer belongs to the app in parse() and is of no use after it.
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
      // The first word fills the operand if it is still empty, so velnor verify -- -x.hex takes a
      // file whose name begins with a dash. Each further word is refused.
      if (command_.operand != Operand::none && operand_.empty()) {
        operand_ = word;
        continue;
      }
      fail("'" + platform::escaped_name(word) + "' is one word too many (every word after -- is an operand): " +
           usage_line(command_));
    }
  }

  // CLI11's refusal ("--port: At Most 1 required but received 2") in the commands' words.
  static std::string option_fault(const std::string& said) {
    // Relies on the form "--option: reason" of CLI11's messages. One that does not have it is
    // passed on as it stands, with a pointer to the help.
    const std::size_t colon = said.find(": ");
    if (!said.starts_with("--") || colon == std::string::npos) return said + ". See velnor --help.";
    const std::string option = said.substr(0, colon);
    if (said.find("missing", colon) != std::string::npos) {
      std::string text = option + " needs a value";
      // Null for a name that is not in the table; the hint is then left out.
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
      // A lone "-" is too short for an option and counts as an operand, as the usual name for
      // standard input or output.
      if (word.size() < 2 || word[0] != '-') {
        fail("'" + platform::escaped_name(word) + "' is one word too many: " + usage_line(command_));
      }
      // Cuts off a value written with "=": "--foo=3" is looked up as "--foo". Without the sign the
      // whole word stays.
      const std::string option = word.substr(0, word.find('='));
      std::vector<std::string_view> owners;
      for (const Command& other : commands_) {
        const std::vector<std::string> own = option_names(other);
        if (std::find(own.begin(), own.end(), option) != own.end()) owners.push_back(other.name);
      }
      if (!owners.empty()) {
        fail(option + " is an option of velnor " +
             platform::listed(owners, [](std::string_view name) { return std::string(name); },
                              " and ") +
             ", not of " + std::string(command_.name) + ".");
      }
      const std::vector<std::string> names = option_names(command_);
      const auto near = closest_word(option, names);
      fail("unknown option '" + platform::escaped_name(option) + "'" +
           (near ? "; did you mean '" + *near + "'?" : ". See velnor --help."));
    }
  }

  std::span<const Command> commands_;
  const Command& command_;
  std::string operand_;
};

// The options given, judged whole: each option's own check from the table, in the order
// of the table's groups, and the checks of the options that go together.
class Judge final : public Taking {
 public:
  // The given options are held by reference and must stay alive until judge() has returned; the
  // request takes its own copy of them.
  Judge(const Command& command, const std::vector<GivenOption>& given, std::string operand)
      : command_(command), given_(given), operand_(std::move(operand)) {}

  Request judge() {
    request_.command = &command_;
    request_.given = given_;
    // Flags come first because the checks below ask the request, not the list, whether --repeat or
    // --yes holds. The call is made without a test for null, so every flag in the table needs its
    // take function.
    for (const GivenOption& option : given_)
      if (option.option->flag) option.option->take(*this, *option.option);
    // A job names its own image.
    if (given("--job")) {
      if (!operand_.empty())
        fail("'" + operand_ + "': the job names the image; velnor program --job JOB [options]");
      take(OptionGroup::run, "--job");
      if (request_.job.empty()) fail("--job needs a FILE.");
      // A job is always a production run, with or without --repeat written. The early return means
      // that no other option with a value is taken here; they remain listed in the request's
      // given.
      request_.repeat = true;
      return request_;
    }
    take_operand();
    take(OptionGroup::shared);
    take(OptionGroup::file);
    take(OptionGroup::run);
    // After the run group and before the bench group: it reads the fields the run options have
    // just filled in.
    check_run();
    take(OptionGroup::bench);
    // Last, so a command's own check sees the request complete.
    if (command_.check != nullptr) command_.check(*this);
    return request_;
  }

  Request& request() override { return request_; }

  const std::vector<std::string>& values(const Option& option) const override {
    // Static, because a reference is returned and has to stay valid for an option that was not
    // given.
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
      // A null take marks an option without a check of its own; it is judged elsewhere, by its
      // text.
      if (option.group != group || option.flag || option.take == nullptr) continue;
      if (!only.empty() && option.name != only) continue;
      if (given(option.name)) option.take(*this, option);
    }
  }

  void take_operand() {
    const Operand operand = command_.operand;
    // An optional file may be missing: it ends up as an empty file name, which is what
    // check_dump() and board_unless_file_alone() look at.
    if ((operand == Operand::file || operand == Operand::lock_bits) && operand_.empty()) {
      fail(std::string(operand == Operand::file ? "FILE" : "the lock bits (1, 2 or both)") +
           " missing: velnor " + std::string(command_.name) + " " +
           std::string(operand_text(operand)) + " [options]");
    }
    if (operand == Operand::lock_bits) {
      const auto bits = parse_lock_bits(operand_);
      if (!bits) fail("'" + operand_ + "' names no lock bits: give 1, 2 or both.");
      request_.lock = *bits;
    } else {
      request_.file = operand_;
    }
  }


  // The production run's options go with --repeat alone, and are judged whole here, so
  // that a run is never refused at its hundredth chip for what its command line said.
  void check_run() {
    // Checked before the values, so that a misplaced option is called misplaced even when its
    // number is wrong as well.
    for (const char* option : {"--count", "--passed", "--stop-on-fail", "--log"}) {
      if (!request_.repeat && given(option))
        fail(std::string(option) + " belongs to a production run: give --repeat with it.");
    }
    if (given("--count")) {
      const auto count = parse_number(text("--count"));
      // The bounds also make the cast to long below free of overflow. 1 and 1000000 themselves are
      // accepted.
      if (!count || *count < 1 || *count > 1000000)
        fail("--count " + text("--count") + ": give the number of chips, 1 to 1000000.");
      request_.count = static_cast<long>(*count);
    }
    if (given("--passed")) {
      const auto passed = parse_number(text("--passed"));
      if (!passed || *passed < 1 || *passed > 1000000)
        fail("--passed " + text("--passed") + ": give the number of good chips, 1 to 1000000.");
      request_.passed = static_cast<long>(*passed);
    }
    // With prompts, the user can end a run between chips. Without them a limit has to, and either
    // of the two will do.
    if (request_.repeat && request_.yes && !request_.count && !request_.passed) {
      fail("--repeat with --yes needs --count N or --passed N: without prompts nothing else "
           "ends the run.");
    }
    const int sources = int{given("--serial")} + int{given("--serial-list")} +
                        int{given("--serial-command")};
    if (sources > 1)
      fail("--serial, --serial-list and --serial-command are three sources: give one.");
    // Without a source, the options that describe a serial number have nothing to act on and are
    // refused instead of ignored. --serial-on-fail serves all three sources, so its message names
    // --serial as well.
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
    // Must stay ahead of check_ledger(), which takes an empty log to mean that --log was not
    // given.
    if (given("--log") && request_.log.empty()) fail("--log needs a FILE.");
    check_ledger();
    check_steering();
  }

  // Options a production run alone takes.
  void production_only(std::initializer_list<const char*> options) {
    for (const char* option : options) {
      if (!request_.repeat && given(option))
        fail(std::string(option) + " belongs to a production run: give --repeat with it.");
    }
  }

  // The line's ledger goes with the station's own log, its journal.
  void check_ledger() {
    // A station needs a ledger, and a ledger needs a log. The empty values are refused separately,
    // since given() is true for an option written with an empty text.
    production_only({"--ledger", "--station"});
    if (given("--ledger") && request_.ledger.empty()) fail("--ledger needs a URI.");
    if (given("--station") && !given("--ledger"))
      fail("--station names this station in a ledger: give --ledger URI with it.");
    if (given("--station") && request_.station.empty()) fail("--station needs a NAME.");
    if (given("--ledger") && request_.log.empty())
      fail("--ledger needs --log FILE as well: the station keeps its own log beside the "
           "ledger, its journal.");
  }

  // The run followed and steered from outside: each option's own form is judged where it
  // is opened; here, what goes with what.
  void check_steering() {
    if (given("--events") && request_.events.empty()) fail("--events needs a TARGET: -, fd:N or a FILE.");
    // Two writers on one stream would mix the events with the JSON object. --events is not in the
    // list of production-only options below, so this check holds outside a run too.
    if (request_.json && request_.events == "-")
      fail("--events - with --json: both would be on standard output; give --events fd:N or a FILE.");
    production_only({"--control", "--http", "--http-token"});
    if (given("--control") && request_.control.empty())
      fail("--control needs a SOURCE: a FIFO, fd:N or unix:PATH.");
    if (given("--http") && request_.http.empty()) fail("--http needs ADDRESS:PORT.");
    // A token without an address to listen on would have no effect, so it is refused.
    if (given("--http-token") && !given("--http")) fail("--http-token goes with --http.");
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
    // parse_number() gives nothing for text that is no number. Whether the address lies inside the
    // chip is not known here; the chip's size is settled later.
    const auto address = parse_number(text("--serial-at"));
    if (!address)
      fail("--serial-at " + text("--serial-at") + ": ADDR is not a number (decimal, or hexadecimal "
           "after 0x).");
    field.address = *address;
    // A list gives numbers, which need a format to become bytes; a command gives the bytes
    // directly.
    if (given("--serial-command") && given("--serial-format"))
      fail("--serial-format goes with numbers: --serial-command prints the field's bytes "
           "themselves.");
    if (given("--serial-timeout")) {
      if (!given("--serial-command")) fail("--serial-timeout goes with --serial-command.");
      const std::string& timeout = text("--serial-timeout");
      double seconds = 0;
      // The end is compared with the text's end so that "5s" is refused rather than read as 5. The
      // range is written as a negated "inside" because from_chars also accepts "nan", for which
      // every comparison is false.
      const auto [end, error] =
          std::from_chars(timeout.data(), timeout.data() + timeout.size(), seconds);
      if (error != std::errc() || end != timeout.data() + timeout.size() ||
          !(seconds >= 0.01 && seconds <= 3600))
        fail("--serial-timeout " + timeout + ": give seconds, 0.01 to 3600.");
      // Rounded to the nearest millisecond: 0.01 gives 10.5, cut to 10, and 1.2346 gives 1235.
      request_.serial_timeout =
          std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
    }
  }

  void check_serial() {
    // Built up in a local field and put into the request at the end, once its address, width and
    // format have been judged together.
    SerialField field;
    if (given("--serial-on-fail")) {
      if (!request_.repeat) fail("--serial-on-fail belongs to a production run: give --repeat.");
      if (text("--serial-on-fail") != "reuse" && text("--serial-on-fail") != "discard")
        fail("--serial-on-fail " + text("--serial-on-fail") + ": give reuse or discard.");
      // Without the option the request keeps its own default.
      request_.serial_reuse = text("--serial-on-fail") == "reuse";
    }
    const bool counter = given("--serial");
    const std::string serial = counter ? text("--serial") : std::string();
    if (counter) {
      if (given("--serial-at"))
        fail("--serial-at goes with --serial-list and --serial-command; --serial gives its "
             "ADDR itself.");
      if (given("--serial-timeout")) fail("--serial-timeout goes with --serial-command.");
      // The fault comes back as text to be put into the message; an empty one means that the field
      // has been filled in.
      if (const std::string fault = parse_serial_spec(serial, field); !fault.empty())
        fail("--serial " + serial + ": " + fault + ".");
    } else {
      check_source(field);
    }
    // One chip gets one number: a step is a production run's.
    if (counter && !request_.repeat && std::count(serial.begin(), serial.end(), ':') > 1)
      fail("--serial " + serial + ": a STEP goes with --repeat; one chip takes ADDR:VALUE.");
    // Width and format are read after the source and before the range check below, which needs
    // both to know the largest number that fits.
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
    // A list or a command has no first number to reckon from, so there is no range to check yet.
    if (!counter) {
      request_.serial = field;
      return;
    }
    // The last number the run can give, when --count says how many there are.
    const auto more = static_cast<std::uint64_t>(request_.count.value_or(1) - 1);
    const std::optional<std::uint64_t> last = field.after(field.start, more);
    if (!last) fail("--serial " + serial + ": the numbers go beyond 64 bits.");
    // With START 250, a STEP of 1 and --count 10, the last number is 259 and is refused when the
    // field holds 255 at most. START is looked at too, and is the one named in the message when it
    // is already too large.
    if (field.start > field.largest() || *last > field.largest()) {
      const std::uint64_t too_large = field.start > field.largest() ? field.start : *last;
      fail("--serial " + serial + ": " + std::to_string(too_large) + " does not fit " +
           std::to_string(field.bytes) + (field.bytes == 1 ? " byte" : " bytes") + " as " +
           std::string(serial_format_keyword(field.format)) + " (at most " +
           std::to_string(field.largest()) + ").");
    }
    request_.serial = field;
  }

  const Command& command_;
  const std::vector<GivenOption>& given_;
  std::string operand_;
  Request request_;
};

Request parse_words(std::span<const Command> commands, const Command& command,
                    const std::vector<std::string>& words) {
  Parser parser(commands, command);
  const std::optional<std::vector<GivenOption>> given = parser.parse(words);
  // Help skips Judge altogether, so velnor verify --help works without a FILE.
  if (!given) {
    Request help;
    help.command = &command;
    help.help = true;
    return help;
  }
  return Judge(command, *given, parser.operand()).judge();
}

}  // namespace

// Tells whether the option was written at all, which the request's fields cannot show when the
// value given equals the default.
bool Request::gave(std::string_view option) const {
  return std::any_of(given.begin(), given.end(),
                     [&](const GivenOption& g) { return g.option->name == option; });
}

// For options that are already split up: they go through the same rules, and are refused in the
// same words, as those of a command line.
Request judge_options(const Command& command, const std::vector<GivenOption>& given,
                      const std::string& operand) {
  return Judge(command, given, operand).judge();
}

std::string_view operand_text(Operand operand) {
  switch (operand) {
    case Operand::none: break;
    case Operand::file: return "FILE";
    case Operand::optional_file: return "[FILE]";
    case Operand::lock_bits: return "1|2|both";
  }
  return "";
}

bool needs_board(const Request& request) {
  // A command without a function of its own always needs the board. The request must have a
  // command, which that of a bare velnor help does not.
  return request.command->needs_board == nullptr || request.command->needs_board(request);
}

void check_dump(const Taking& taking) {
  // request() is not const in Taking, hence the cast; the request is only read here.
  const Request& request = const_cast<Taking&>(taking).request();
  if (request.with_chip && request.file.empty())
    taking.fail("--chip shows a FILE beside the chip: velnor dump FILE --chip [options].");
  // With no file the dump is of the chip, and options that say how to read a file are refused.
  // With a file they are all in order.
  if (!request.file.empty()) return;
  for (const char* option : {"--format", "--truncate", "--fill"})
    if (taking.given(option))
      taking.fail(std::string(option) + " goes with a FILE: velnor dump FILE " + option + ".");
}

bool board_unless_file_alone(const Request& request) {
  // velnor dump FILE runs without a board; adding --chip, or leaving out FILE, calls for one.
  return request.file.empty() || request.with_chip;
}

std::string command_help_list(std::span<const Command> commands) {
  std::string text;
  // Nothing is put between the entries, so each list_line brings its own line end.
  for (const Command& c : commands) text += c.list_line;
  return text;
}

// Gives nothing when there are no candidates or none is near enough. The word is put into lower
// case but the candidates are not, so these are expected to be in lower case already.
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
    // Strictly smaller, so of two equally near candidates the earlier one in the list is kept.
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

std::string command_usage(const Command& c) {
  std::string text = "Usage: " + usage_line(c) + "\n\n";
  text += c.summary;
  if (c.operand == Operand::file) {
    text += "\n";
    text += usage::files();
  }
  text += "\nOptions:\n";
  for (const Option* option : command_options(c))
    if (option->name != "--help") text += option->help_text();
  text += option_named("--help")->help_text();
  if (c.more_help != nullptr) {
    text += "\n";
    text += c.more_help();
  }
  text += "\n";
  text += usage::exit_status;
  // The command's addition follows the common text on the same line, so it has to read on from
  // there.
  if (!c.exit_status.empty()) {
    text += " ";
    text += c.exit_status;
  }
  text += "\n\nEvery command: velnor --help. More: see man velnor\n";
  return text;
}

Request parse_command_line(std::span<const Command> commands,
                           const std::vector<std::string>& args) {
  // Ahead of the first look at args.front(), which an empty list does not have.
  if (args.empty()) throw UsageError("velnor: no command given. The commands: " + command_list(commands) + ".");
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
    for (const Command& command : commands) {
      if (command.name == args[1]) {
        // The request points into the caller's table and does not copy the command.
        request.command = &command;
        return request;
      }
    }
    // The name is not in the table, so this goes one level deep at most. velnor help help ends up
    // in the branch above as a bare help; any other name is refused further down.
    return parse_command_line(commands, {args[1]});  // refused, with the nearest command
  }
  const std::string& word = args.front();
  for (const Command& command : commands) {
    // Only the words after the command are passed on. An exact match is required here; upper case
    // or a slip of spelling leads to the suggestion below.
    if (command.name == word) return parse_words(commands, command, {args.begin() + 1, args.end()});
  }
  // An option in the first place gets its own message, because a nearest command for "--port"
  // would only mislead.
  if (word.starts_with("-"))
    throw UsageError("velnor: " + word + ": the command comes first, then its options: "
                     "velnor COMMAND [options]. The commands: " + command_list(commands) + ".");
  // Beside the table's commands, the words the front door takes: help, and job.
  std::vector<std::string> names{"help", "job"};
  for (const Command& command : commands) names.emplace_back(command.name);
  const auto near = closest_word(word, names);
  throw UsageError("velnor: '" + word + "' is not a command" +
                   (near ? "; did you mean '" + *near + "'?" : ".") +
                   " The commands: " + command_list(commands) + " (see velnor --help).");
}

}  // namespace velnor::commands
