/*
 * Turns the options' words into fields of the Request, from one table that also holds their help,
 * job file keys and completion values. A row's take function reads the values through Taking,
 * writes the request, and calls taking.fail for a value it refuses. Some takes read what others
 * wrote: --port looks at --repeat, and --lock at --no-verify, so those flags must be settled
 * first. Rows without a take, such as --count and --serial, put nothing into the request here.
 * Lookups by name or job key give pointers into the table.
 */
#include "commands/cli/options.h"

#include <algorithm>
#include <array>

#include "commands/cli/command_line.h"
#include "commands/cli/numbers.h"
#include "commands/cli/range.h"
#include "driver/devices.h"
#include "image/file_image.h"
#include "platform/port_choice.h"

namespace velnor::commands {

namespace {

// The first value given. front() of an empty list is undefined, so this is for a take whose option
// was given with a value; take_flag and take_all, which allow for an empty list, test for it
// themselves.
const std::string& value(const Taking& taking, const Option& option) {
  return taking.values(option).front();
}

// "give auto, 1051, 2051 or 4051", "give hex, srec or bin".
std::string device_values() { return "give auto, " + driver::device_list(&driver::Device::name, " or "); }
// Both --format's hint in the table and the refusal in take_format come from here, so they name
// the same formats.
std::string format_values() { return "give " + image::format_keywords(", ", " or "); }
// auto names no device, so it is put in front by hand. One space parts the words: bash_values in
// completion.cpp cuts at each space, and zsh_spec sets the string between parentheses as it
// stands.
std::string device_words() { return "auto " + driver::device_list(&driver::Device::name, " ", " "); }
std::string format_words() { return image::format_keywords(" "); }

// "  --device auto|1051|2051|4051  the chip ...", "  --format hex|srec|bin ...": every
// device and format of their tables.
std::string device_help() {
  // The two spaces before "the chip" are needed: words_after_term in completion.cpp takes the
  // first double space after the indent as the end of the term. The list of devices has no fixed
  // width, so the text cannot be set to a column.
  return "  --device auto|" + driver::device_list(&driver::Device::name, "|", "|") +
         "  the chip (default auto: from its signature);\n"
         "                     a named one must match the signature\n";
}
std::string format_help() {
  return "  --format " + image::format_keywords("|") + "  the file's format (program, verify, read)\n";
}

// A flag's check: the value it was given, true unless --flag=false.
template <auto field, bool inverted = false>
void take_flag(Taking& taking, const Option& option) {
  const std::vector<std::string>& given = taking.values(option);
  // An empty list counts as on, and so does a word other than "false"; the spelling is not judged
  // here.
  const bool on = given.empty() || given.front() != "false";
  // With inverted the field says the opposite of the flag: --no-verify gives on = true and verify
  // = false, while --no-verify=false gives on = false and leaves verify true.
  taking.request().*field = on != inverted;
}

// Stores the text as given: a path or an address is neither opened nor examined here. An empty
// value leaves the field equal to its default, so the field alone does not tell it from an option
// that was not given.
template <auto field>
void take_text(Taking& taking, const Option& option) {
  // &Request::log is by type a pointer to a member of RunOptions, the base that declares it; .*
  // takes it on a Request because Request derives from that base.
  taking.request().*field = value(taking, option);
}

void take_device(Taking& taking, const Option& option) {
  const std::string& name = value(taking, option);
  // Null means two things here: auto leaves device null on purpose, and the lookup below gives
  // null for an unknown name. Returning before the lookup keeps auto from being refused.
  if (name == "auto") return;
  taking.request().device = driver::device_by_name(name);
  if (taking.request().device == nullptr)
    taking.fail("--device " + name + " is no device: " + device_values() + ".");
}

// A second --port is a second board of a production run: never the same port again
// (LPT1 is /dev/parport0), and no more than the number keys that answer the boards.
void check_another_port(const Taking& taking, const platform::PortName& name,
                        const std::string& word) {
  // The cast only reaches request() through the const reference; the request is read here and not
  // changed.
  const Request& request = const_cast<Taking&>(taking).request();
  // The first port has nothing to clash with, so a single --port needs no --repeat.
  if (request.ports.empty()) return;
  // --repeat must have been taken by now, although its row stands after --port's in the table;
  // otherwise the second port of a proper production run would be refused.
  if (!request.repeat)
    taking.fail("--port " + word + ": several boards at once are a production run's: velnor "
                "program FILE --repeat --port 1 --port 2 [options].");
  // ports holds only the earlier ones: with nine in it, this would be the tenth board.
  if (request.ports.size() >= max_boards)
    taking.fail("--port " + word + ": at most " + std::to_string(max_boards) +
                " boards at once, one for each number key that answers them.");
  // Reduces both ways of naming a port to one number, so that a port given first as 1 and then as
  // a /dev path is found to be the same one; comparing the texts would miss it.
  const auto number = [](const platform::PortName& port) {
    return port.lpt ? platform::lpt_number(*port.lpt) : port.parport;
  };
  for (const platform::PortName& earlier : request.ports) {
    if (number(earlier) != number(name)) continue;
    taking.fail("--port " + word + ": " + earlier.text() +
                " is given already; each board is given once, with a --port of its own.");
  }
}

// Takes the ports one by one in the order given. Each is checked against those already stored and
// only then added; added first, it would clash with itself. For --port 1 --port 2 the first passes
// unchecked, the second is compared with the first, and port ends as 1.
void take_ports(Taking& taking, const Option& option) {
  for (const std::string& port : taking.values(option)) {
    const std::optional<platform::PortName> name = platform::parse_port_name(port);
    // fail must not come back to this point, since *name is read next and would be empty.
    if (!name) taking.fail("--port " + port + ": give 1 (LPT1), 2 (LPT2) or /dev/parportN.");
    check_another_port(taking, *name, port);
    taking.request().ports.push_back(*name);
  }
  // The first port is kept apart as well, for code that drives one board. front() needs at least
  // one value to have been given.
  taking.request().port = taking.request().ports.front();
}

// Not giving the option leaves timing empty, which is distinct from giving fast: the field then
// holds no choice at all. The words are matched exactly, in small letters, and those in the row's
// values have to agree with the ones tested here.
void take_timing(Taking& taking, const Option& option) {
  const std::string& timing = value(taking, option);
  if (timing == "fast") taking.request().timing = platform::TimingProfile::fast;
  else if (timing == "standard") taking.request().timing = platform::TimingProfile::standard;
  else taking.fail("--timing " + timing + ": give fast or standard.");
}

void take_format(Taking& taking, const Option& option) {
  const std::string& format = value(taking, option);
  // The result is stored before it is tested, so an unknown keyword leaves format empty when fail
  // is called. An empty format is also what a request without --format has, which is why the
  // refusal has to happen here.
  taking.request().format = image::format_from_keyword(format);
  if (!taking.request().format) taking.fail("--format " + format + ": " + format_values() + ".");
}

// Checks the bits themselves and then that they go with the rest of the command, for the lock step
// depends on the verify step.
void take_lock(Taking& taking, const Option& option) {
  const std::string& text = value(taking, option);
  const auto bits = parse_lock_bits(text);
  if (!bits) taking.fail("--lock " + text + ": give 1, 2 or both.");
  taking.request().lock = *bits;
  // Reads what --no-verify wrote, so that flag has to be taken first; its row also stands before
  // this one. With --no-verify=false the field is still true and --lock is accepted.
  if (!taking.request().verify)
    taking.fail("--lock with --no-verify: the lock bits are programmed only after a good verify.");
}

void take_range(Taking& taking, const Option& option) {
  const std::string& text = value(taking, option);
  programmer::AddressRange range;
  // parse_range returns what is wrong as text, and an empty text when all is well. The words are
  // built into the refusal, between the value as typed and a full stop, so a fault carries no full
  // stop of its own.
  if (const std::string fault = parse_range(text, range); !fault.empty())
    taking.fail("--range " + text + ": " + fault + ".");
  // Only a range that parsed gets here; until then the request's own stays empty, which stands for
  // no --range given.
  taking.request().range = range;
}

// Works as take_range does, with parse_byte. Because fill is optional, a byte of 0 or FF given by
// the user is still distinct from no --fill.
void take_fill(Taking& taking, const Option& option) {
  const std::string& text = value(taking, option);
  std::uint8_t byte = 0;
  if (const std::string fault = parse_byte(text, byte); !fault.empty())
    taking.fail("--fill " + text + ": " + fault + ".");
  taking.request().fill = byte;
}

void take_all(Taking& taking, const Option& option) {
  const std::vector<std::string>& given = taking.values(option);
  // --all=false leaves listing alone and does not clear it, so it can stand beside a --max.
  if (!given.empty() && given.front() == "false") return;
  // listing is the one field that --all and --max share; this value stands for no limit.
  taking.request().listing = programmer::every_difference;
}

// With the bench's other values, after every flag: --all and --max are one listing.
void take_max(Taking& taking, const Option& option) {
  // Looks at what was given for --all and not at listing, which would not say which option set it.
  // The dereference rests on --all being a row of the table: option_named gives null for a name
  // that is not there.
  const std::vector<std::string>& all = taking.values(*option_named("--all"));
  if (!all.empty() && all.front() == "true") taking.fail("--all with --max: give one of them.");
  const std::string& text = value(taking, option);
  const auto most = parse_number(text);
  // Both ends are allowed, and parse_number also takes hexadecimal, so 0x10 lists 16. --max 0 sets
  // listing to 0, which is not the same as leaving it empty. The bound also keeps the cast below
  // from losing anything.
  if (!most || *most > 65536) taking.fail("--max " + text + ": give how many to list, 0 to 65536.");
  taking.request().listing = static_cast<std::size_t>(*most);
}

// The run help of --serial alone. That row's other text, for a single chip, says ADDR:VALUE
// because there is no next number to step to.
constexpr std::string_view serial_lines =
    "  --serial ADDR:START[:STEP]  each chip's number at ADDR (decimal or 0x...);\n"
    "                     it advances by STEP (1) after each passed chip\n";

using G = OptionGroup;
using J = JobType;

// The help's order; each row's job_order is where its key stands in a job file.
const auto option_table = std::to_array<Option>({
    {.name = "--device", .group = G::shared, .job_key = "device", .job_type = J::string,
     .job_order = 1, .take = take_device, .made_hint = device_values, .made_help = device_help,
     .value_kind = ValueKind::words, .made_values = device_words},
    {.name = "--force", .group = G::shared, .flag = true,
     .help = "  --force            go on although the signature differs or is unknown\n",
     .job_key = "force", .job_type = J::boolean, .job_order = 5,
     .take = take_flag<&Request::force>},
    {.name = "--port", .group = G::shared, .beside_job = true, .hint = "give 1 (LPT1), 2 (LPT2) or /dev/parportN",
     .help = "  --port 1|2|/dev/parportN  the port, in place of velnor.cfg; given more than\n"
             "                     once in a production run, that many boards at once\n",
     .run_help = "  --port A --port B  several boards at once, sharing the count, the serial\n"
                 "                     numbers and the log; a board's number key (or Enter, the\n"
                 "                     board that asked first) answers its prompt\n",
     .run_help_last = true, .take = take_ports,
     .value_kind = ValueKind::words, .values = "1 2 /dev/parport*"},
    {.name = "--timing", .group = G::shared, .beside_job = true,
     .help = "  --timing fast|standard  the waits: fast (default) the data sheet's with a\n"
             "                     margin, at the chip's pace; standard 1 ms each, slower and\n"
             "                     more tolerant of long cables or a slow port\n",
     .take = take_timing,
     .value_kind = ValueKind::words, .values = "fast standard"},
    {.name = "--yes", .group = G::shared, .beside_job = true, .flag = true,
     .help = "  --yes              no power prompts or question: the chip is in and powered\n",
     .take = take_flag<&Request::yes>},
    {.name = "--quiet", .group = G::shared, .beside_job = true, .flag = true,
     .help = "  --quiet            print faults only\n", .take = take_flag<&Request::quiet>},
    {.name = "--json", .group = G::shared, .beside_job = true, .flag = true,
     .help = "  --json             one JSON object of the result on standard output\n",
     .take = take_flag<&Request::json>},
    {.name = "--events", .group = G::shared, .beside_job = true, .hint = "give -, fd:N or a FILE",
     .help = "  --events -|fd:N|FILE  the run's events as JSON Lines (see velnor-events(5)):\n"
             "                     standard output, an inherited descriptor, a FIFO or a file\n"
             "                     appended to\n",
     .take = take_text<&Request::events>, .value_kind = ValueKind::file},
    {.name = "--format", .group = G::file, .job_key = "format", .job_type = J::string,
     .job_order = 0, .take = take_format, .made_hint = format_values, .made_help = format_help,
     .value_kind = ValueKind::words, .made_values = format_words},
    {.name = "--truncate", .group = G::file, .flag = true,
     .help = "  --truncate         leave out data beyond the device (program, verify)\n",
     .job_key = "truncate", .job_type = J::boolean, .job_order = 6,
     .take = take_flag<&Request::truncate>},
    {.name = "--no-verify", .group = G::file, .flag = true, .job_key = "verify",
     .job_type = J::boolean, .job_order = 4, .job_inverted = true,
     .take = take_flag<&Request::verify, true>},
    {.name = "--lock", .group = G::file, .hint = "give 1, 2 or both",
     .help = "  --lock 1|2|both    program: lock bits after a good verify\n", .job_key = "lock",
     .job_type = J::string, .job_order = 2, .take = take_lock,
     .value_kind = ValueKind::words, .values = "1 2 both"},
    {.name = "--no-erase", .group = G::file, .flag = true,
     .help = "  --no-erase, --no-verify  program: leave out that step\n", .job_key = "erase",
     .job_type = J::boolean, .job_order = 3, .job_inverted = true,
     .take = take_flag<&Request::erase, true>},
    {.name = "--range", .group = G::bench,
     .help = "  --range START-END|START+LENGTH  that part alone (read, verify, blank, dump,\n"
             "                     checksum, program); 0x100 or 100H or decimal, END included\n",
     .job_key = "range", .job_type = J::string, .job_order = 7, .take = take_range},
    {.name = "--fill", .group = G::bench,
     .help = "  --fill BYTE        bytes the file does not give are BYTE, not FF (program,\n"
             "                     verify, checksum, dump FILE)\n",
     .job_key = "fill", .job_type = J::string, .job_order = 8, .take = take_fill},
    {.name = "--all", .group = G::bench, .flag = true,
     .help = "  --all, --max N     verify, blank: list every difference, or N, with the bits\n"
             "                     that differ, their runs and the cause\n",
     .take = take_all},
    {.name = "--max", .group = G::bench, .take = take_max},
    {.name = "--chip", .group = G::bench, .flag = true,
     .help = "  --chip             dump FILE: the file beside the chip\n",
     .take = take_flag<&Request::with_chip>},
    {.name = "--repeat", .group = G::run, .beside_job = true, .flag = true,
     .run_help = "  --repeat           a board check, then for each chip the prompts, program,\n"
                 "                     a result line; Enter for the next chip, q to stop\n",
     .take = take_flag<&Request::repeat>},
    {.name = "--count", .group = G::run, .beside_job = true, .hint = "give the number of chips",
     .run_help = "  --count N          end after N chips (it or --passed needed with --yes)\n",
     .job_key = "count", .job_type = J::integer, .job_order = 9},
    {.name = "--passed", .group = G::run, .beside_job = true, .hint = "give the number of good chips",
     .run_help = "  --passed N         end after N chips passed, however many failed (with\n"
                 "                     --count, at whichever comes first)\n",
     .job_key = "passed", .job_type = J::integer, .job_order = 20},
    {.name = "--stop-on-fail", .group = G::run, .flag = true,
     .run_help = "  --stop-on-fail     end at the first chip that fails\n",
     .job_key = "stop_on_fail", .job_type = J::boolean, .job_order = 10,
     .take = take_flag<&Request::stop_on_fail>},
    {.name = "--serial", .group = G::run, .hint = "give ADDR:START[:STEP]",
     .help = "  --serial ADDR:VALUE  program: that number into this one chip\n",
     .run_help = serial_lines, .job_key = "serial", .job_type = J::string, .job_order = 12},
    {.name = "--serial-bytes", .group = G::run, .hint = "give 1 to 8",
     .run_help = "  --serial-bytes N   the number's bytes, 1 to 8 (4)\n",
     .job_key = "serial_bytes", .job_type = J::integer, .job_order = 16},
    {.name = "--serial-format", .group = G::run, .hint = "give le, be, bcd or ascii",
     .run_help = "  --serial-format le|be|bcd|ascii  its encoding (le)\n",
     .job_key = "serial_format", .job_type = J::string, .job_order = 17,
     .value_kind = ValueKind::words, .values = "le be bcd ascii"},
    {.name = "--serial-list", .group = G::run,
     .run_help = "  --serial-list FILE  each chip takes the list's next line: a number, or the\n"
                 "                     field's bytes in hex; with --serial-at ADDR\n",
     .job_key = "serial_list", .job_type = J::string, .job_order = 13, .job_path = true,
     .take = take_text<&Request::serial_list>,
     .value_kind = ValueKind::file},
    {.name = "--serial-command", .group = G::run,
     .run_help = "  --serial-command CMD  CMD (no shell) prints each chip's bytes in hex, given\n"
                 "                     VELNOR_CHIP and VELNOR_PREVIOUS_SERIAL; with --serial-at ADDR\n",
     .job_key = "serial_command", .job_type = J::string, .job_order = 14,
     .take = take_text<&Request::serial_command>,
     .value_kind = ValueKind::command},
    {.name = "--serial-at", .group = G::run, .job_key = "serial_at", .job_type = J::string,
     .job_order = 15},
    {.name = "--serial-timeout", .group = G::run,
     .run_help = "  --serial-timeout S  the time CMD has (5 s)\n", .job_key = "serial_timeout",
     .job_type = J::number, .job_order = 19},
    {.name = "--serial-on-fail", .group = G::run,
     .run_help = "  --serial-on-fail reuse|discard  a failed chip's number to the next chip or\n"
                 "                     not (--serial: reuse; the list and CMD: discard)\n",
     .job_key = "serial_on_fail", .job_type = J::string, .job_order = 18,
     .value_kind = ValueKind::words, .values = "reuse discard"},
    {.name = "--log", .group = G::run, .hint = "give a FILE",
     .run_help = "  --log FILE         a row per chip, CSV or JSON Lines (.jsonl), synced to disk;\n"
                 "                     a log of passed chips of the same file and field goes on\n"
                 "                     from the next serial number\n",
     .job_key = "log", .job_type = J::string, .job_order = 11, .job_path = true,
     .take = take_text<&Request::log>,
     .value_kind = ValueKind::file},
    {.name = "--ledger", .group = G::run, .hint = "give a URI (a libpq connection string or URI)",
     .run_help = "  --ledger URI       the line's PostgreSQL ledger (a libpq URI without a\n"
                 "                     password): each number claimed there before its chip,\n"
                 "                     each row recorded there, beside the --log it needs\n",
     .job_key = "ledger", .job_type = J::string, .job_order = 21,
     .take = take_text<&Request::ledger>},
    {.name = "--station", .group = G::run, .beside_job = true, .hint = "give a NAME",
     .run_help = "  --station NAME     this station's name in the ledger (the host's name)\n",
     .take = take_text<&Request::station>},
    {.name = "--control", .group = G::run, .beside_job = true,
     .hint = "give a FIFO, fd:N or unix:PATH",
     .run_help = "  --control FIFO|fd:N|unix:PATH  commands as JSON Lines: answer a board's\n"
                 "                     prompt, stop after the chips in hand, stop now\n",
     .run_help_last = true, .take = take_text<&Request::control>,
     .value_kind = ValueKind::file},
    {.name = "--http", .group = G::run, .beside_job = true, .hint = "give ADDRESS:PORT",
     .run_help = "  --http ADDRESS:PORT  the live station page (127.0.0.1 or ::1 alone unless\n"
                 "                     --http-token FILE, whose token every request then carries)\n",
     .run_help_last = true, .take = take_text<&Request::http>},
    {.name = "--http-token", .group = G::run, .beside_job = true, .hint = "give a FILE",
     .take = take_text<&Request::http_token>, .value_kind = ValueKind::file},
    {.name = "--job", .group = G::run,
     .run_help = "  --job JOB          the run of a job file (no FILE); beside it only --count,\n"
                 "                     --passed, --yes, --port, --timing, --quiet, --json,\n"
                 "                     --events, --control, --http, --station\n",
     .run_help_last = true, .take = take_text<&Request::job>,
     .value_kind = ValueKind::file},
    {.name = "--help", .group = G::shared, .flag = true,
     .help = "  --help, -h         this help\n", .take = take_flag<&Request::help>},
});

}  // namespace

// Gives the rows in the table's order, which is also the order of the value cases in bash_script.
// The table has static storage, so the span and the pointers to its rows stay good while the
// program runs. A new row that takes no value needs its flag set, or the bash script will treat
// the word after it as its value.
std::span<const Option> options() { return option_table; }

// The name is matched whole, dashes included: "--port" is found, "port" is not. -h appears only in
// the help text of --help, so it gives null here and has to be handled by the caller.
const Option* option_named(std::string_view name) {
  // A plain search from the top: were two rows to share a name, the later one would never be
  // found.
  const auto found = std::find_if(option_table.begin(), option_table.end(),
                                  [&](const Option& o) { return o.name == name; });
  return found == option_table.end() ? nullptr : &*found;
}

// The way from a key in a job file to its option, which may be named otherwise: "erase" leads to
// --no-erase and "verify" to --no-verify, both marked job_inverted because the key says the
// opposite of the flag.
const Option* option_of_job_key(std::string_view key) {
  const auto found = std::find_if(option_table.begin(), option_table.end(),
                                  [&](const Option& o) { return !o.job_key.empty() && o.job_key == key; });
  return found == option_table.end() ? nullptr : &*found;
}

}  // namespace velnor::commands
