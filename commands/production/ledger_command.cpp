/*
 * Carries out velnor ledger init, add-list and sync against the PostgreSQL ledger.
 * run_ledger_command() sorts the arguments into operands and options, picks a handler by the first
 * operand and turns refusals and a lost ledger into a message and an exit status. add-list checks
 * the whole file before it loads anything, while sync walks a log, gathers the results of one run
 * at a time and records them in batches.
 */
#include "commands/production/ledger_command.h"

#include <unistd.h>

#include <climits>
#include <iterator>
#include <map>
#include <optional>

#include "commands/chip/result.h"
#include "commands/cli/serial.h"
#include "commands/production/line_book.h"
#include "commands/production/log_rows.h"
#include "commands/production/pg_ledger.h"
#include "commands/production/results_log.h"
#include "commands/production/serial_source.h"
#include "image/hex_file.h"

namespace velnor::commands {

namespace {

constexpr std::string_view usage =
    "Usage: velnor ledger init URI\n"
    "       velnor ledger add-list FILE --ledger URI\n"
    "       velnor ledger sync LOG --ledger URI [--station NAME]\n"
    "\n"
    "The PostgreSQL ledger a line of stations shares (URI: a libpq connection string or\n"
    "URI, without a password: libpq takes it from ~/.pgpass, PGPASSFILE or PGPASSWORD).\n"
    "  init      make the ledger's schema and the role velnor_station in the database\n"
    "  add-list  load a serial list, once, for velnor program --serial-list FILE --ledger\n"
    "  sync      bring in the rows of a station's log that the ledger does not hold\n"
    "\n"
    "Exit status: 0 done, 2 refused, 3 the ledger cannot be reached.\n";

// The rows recorded at a time.
constexpr std::size_t sync_batch = 2000;

struct Words {
  std::vector<std::string> operands;
  std::string ledger;
  std::string station;
  bool help = false;
};

// The loop starts at 1 to pass over "ledger" itself, so operands[0] is the subcommand and a
// handler's own operand is operands[1]. An option given twice keeps its last value.
Words read_words(const std::vector<std::string>& args) {
  Words words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // Takes both spellings: for "--ledger URI" it moves `i` on, so that the value is not read
    // again as an operand, and for "--ledger=URI" it cuts after the equals sign. "--ledger="
    // leaves the value empty, which the handlers treat as not given.
    const auto value = [&](const std::string& option, std::string& into) {
      if (word == option) {
        if (i + 1 >= args.size()) throw Refused(option + " needs a value");
        into = args[++i];
        return true;
      }
      if (word.starts_with(option + "=")) {
        into = word.substr(option.size() + 1);
        return true;
      }
      return false;
    };
    if (word == "--help" || word == "-h") words.help = true;
    else if (value("--ledger", words.ledger) || value("--station", words.station)) continue;
    else if (word.starts_with("--")) throw Refused("unknown option '" + word + "'");
    else words.operands.push_back(word);
  }
  return words;
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A list's values as the ledger keeps them: a number's decimal digits, bytes as 0A:0B;
// one kind to a list, each value once.
std::vector<ListLine> list_lines(const std::string& path) {
  std::string text;
  try {
    const auto in = image::open_for_reading(path, {.regular_only = true, .pending_stop = {}});
    text.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  } catch (const FileError& failed) {
    throw Refused(path + ": cannot be read: " + failed.what());
  }
  std::vector<ListLine> lines;
  std::map<std::string, long> seen;
  std::optional<bool> numbers;
  long number = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline makes find() return npos, which min() brings down to the
    // text's size. For "12", newline, "34" the ends are 2 and 5, and `at` becomes 6, which ends
    // the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string value = trimmed(std::string_view(text).substr(at, end - at));
    at = end + 1;
    // Counted before blank and comment lines are skipped, so that messages and the ledger carry
    // the line's number in the file.
    ++number;
    if (value.empty() || value.front() == '#') continue;
    const std::string where = path + ": line " + std::to_string(number) + ": ";
    std::string canonical;
    if (const auto n = parse_number(value)) {
      canonical = std::to_string(*n);
    } else if (const auto bytes = parse_hex_bytes(value)) {
      canonical = bytes_text(*bytes);
    } else {
      throw Refused(where + "'" + value + "' is neither a number (decimal, or hexadecimal after "
                    "0x) nor hex bytes");
    }
    const bool is_number = parse_number(value).has_value();
    // `numbers` is empty until the first value sets the list's kind; each later value is held to
    // it.
    if (numbers && *numbers != is_number)
      throw Refused(where + "a list holds one kind: numbers or bytes");
    numbers = is_number;
    // emplace() leaves an existing entry alone, so on a duplicate `earlier` still has the line
    // where the value first stood.
    if (const auto [earlier, fresh] = seen.emplace(canonical, number); !fresh)
      throw Refused(where + canonical + " is line " + std::to_string(earlier->second) +
                    "'s value again: no two chips may carry it");
    lines.push_back({number, canonical});
  }
  if (lines.empty()) throw Refused(path + ": holds no value");
  return lines;
}

int init(const Words& words, CommandIo& console) {
  std::string uri = words.ledger;
  // The URI may come from --ledger or as the operand after "init"; --ledger goes first when both
  // are there.
  if (uri.empty() && words.operands.size() == 2) uri = words.operands[1];
  if (uri.empty() || words.operands.size() > 2) throw Refused("give velnor ledger init URI");
  init_ledger(uri);
  console.err("Ledger made in " + uri + ": schema velnor, version " +
              std::to_string(ledger_version) + "; a station's login role needs GRANT " +
              std::string(station_role) + " TO ROLE.\n");
  return 0;
}

int add(const Words& words, CommandIo& console) {
  if (words.operands.size() != 2 || words.ledger.empty())
    throw Refused("give velnor ledger add-list FILE --ledger URI");
  const std::string& path = words.operands[1];
  // Parsed in full before the ledger is asked, so a wrong line is refused with nothing loaded.
  const std::vector<ListLine> lines = list_lines(path);
  // Taken over the file's raw bytes, not the parsed values: a changed comment or line ending gives
  // another CRC-32, and a run looks the list up by that figure.
  const std::string crc = list_crc32(path);
  add_list(words.ledger, crc, path, lines);
  console.err("List " + path + " loaded into the ledger: CRC-32 " + crc + ", " +
              plural(static_cast<long>(lines.size()), "value", "values") + ".\n");
  return 0;
}

int sync(const Words& words, CommandIo& console) {
  if (words.operands.size() != 2 || words.ledger.empty())
    throw Refused("give velnor ledger sync LOG --ledger URI [--station NAME]");
  PgLedger ledger(words.ledger);
  const std::string station = station_name(words.station);
  const long brought = sync_log(ledger, station, words.operands[1]);
  console.err(words.operands[1] + ": " + plural(brought, "row", "rows") +
              " brought into the ledger for station " + station + ".\n");
  return 0;
}

}  // namespace

std::string station_name(const std::string& given) {
  if (!given.empty()) return given;
  // The buffer is zeroed and gethostname() is told of one byte less, so the name ends in a null
  // even if it was cut short.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "station";
  return host;
}

long sync_log(PgLedger& ledger, const std::string& station, const std::string& path) {
  long brought = 0;
  std::string run;
  std::vector<std::vector<std::string>> rows;
  // A run's rows go in under the run the ledger knows them by, when it holds any of them.
  const auto flush = [&] {
    if (rows.empty()) return;
    // All the run's rows are shown to run_of() before they are split, so that its batches go in
    // under one run name.
    const std::string under = ledger.run_of(station, rows).value_or(run);
    // 4500 rows go in as 2000, 2000 and 500.
    for (std::size_t at = 0; at < rows.size(); at += sync_batch) {
      std::vector<LedgerRow> batch;
      for (std::size_t i = at; i < std::min(rows.size(), at + sync_batch); ++i)
        batch.push_back({under, rows[i]});
      brought += ledger.record(station, batch);
    }
    rows.clear();
  };
  const std::size_t result = column_index("result");
  each_log_row(path, [&](const std::string& row_run, const std::vector<std::string>& cells) {
    // The flush must come before `run` changes, because flush() reads it as the name of the rows
    // gathered so far. At the first row nothing is gathered and flush() returns at once.
    if (row_run != run) {
      flush();
      run = row_run;
    }
    // A "started" row is a claim with no result, so it is left out and does not count as brought
    // in.
    if (cells[result] != "started") rows.push_back(cells);
  });
  // No row of another run follows the last one, so its rows are recorded here.
  flush();
  return brought;
}

int run_ledger_command(const std::vector<std::string>& args, CommandIo& console) {
  try {
    const Words words = read_words(args);
    // Answered before the operands are looked at, so --help works without a subcommand.
    if (words.help) {
      console.out(std::string(usage));
      return 0;
    }
    if (words.operands.empty()) throw Refused("give init, add-list or sync (velnor ledger --help)");
    const std::string& what = words.operands.front();
    if (what == "init") return init(words, console);
    if (what == "add-list") return add(words, console);
    if (what == "sync") return sync(words, console);
    throw Refused("'" + what + "' is not one of init, add-list, sync");
  } catch (const LedgerLost& lost) {
    console.err("velnor ledger: the ledger cannot be reached: " + std::string(lost.what()) + "\n");
    return 3;
  } catch (const LedgerRefused& refused) {
    console.err("velnor ledger: " + std::string(refused.what()) + "\n");
  } catch (const Refused& refused) {
    console.err("velnor ledger: " + std::string(refused.what()) + "\n");
  }
  // Both kinds of refusal arrive here once their message is out; a lost ledger has returned 3
  // above, so that a caller can tell the two apart.
  return 2;
}

}  // namespace velnor::commands
