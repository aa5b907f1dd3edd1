/*
 * Pairs argument lists with a fragment of the message each must draw from the parser. Nothing is
 * parsed here: a caller hands the words of a row to parse_command_line, expects a UsageError and
 * searches its text for the fragment. The rows go from unknown commands and misplaced options to
 * malformed or oversized values, and on to options that need or exclude one another. They share no
 * state, so their order carries no meaning and a new row can stand beside those it resembles.
 */
#pragma once
// Command lines that are refused, with what the refusal says: the command line's tests run
// them, and its fuzz target starts from them.
#include <string>
#include <vector>

namespace velnor::commands::cases {

// An aggregate without constructors: the braces of a row fill the fields in the order they are
// declared, so reordering the fields means rewriting the table.
struct Refusal {
  // One element is one word as the shell would deliver it, so an option and its value are two
  // elements unless joined by "=". The list may be empty, which is the case of a bare program
  // name. Write a row's words in one pair of braces: with a second pair, two literals would be
  // read as the iterator pair of a single std::string.
  std::vector<std::string> args;  // after the program's name
  // Matched as a substring, with case and punctuation exact, so a row can quote just the part that
  // tells its refusal from others. It must not be empty, since an empty fragment is found in every
  // message. It points at a string literal, which outlives the vector that holds the row.
  const char* says;
};

// Builds a new vector on each call, so a caller may change or keep its copy without touching
// another's. It is inline because a header's function may be defined in several translation units
// of one program.
inline std::vector<Refusal> refusals() {
  // Several values sit just past a limit. 0xFFFF+2 would end at 0x10001, one beyond the 0x10000
  // bytes of 64 KB, and --fill 256 is one above the largest byte. 4294967297 is 2^32 + 1: cut to
  // 32 bits it would become 1, and 1+1 would pass as a good range. Ten serial numbers from 250 end
  // at 250 + 9 = 259, over the 255 of one byte. Keep such numbers exact when editing, or a row
  // stops testing its edge.
  return {
      {{}, "no command given"},
      {{"Progam", "a.hex"}, "'Progam' is not a command; did you mean 'program'?"},
      {{"flash", "a.hex"}, "'flash' is not a command. The commands: id, check, blank"},
      {{"--yes", "id"}, "the command comes first"},
      {{"verify", "a.hex", "--truncat"}, "did you mean '--truncate'?"},
      {{"id", "--format", "hex"}, "--format is an option of velnor program, verify, read, dump and checksum, not of id."},
      {{"read", "a.hex", "--no-erase"}, "--no-erase is an option of velnor program"},
      {{"erase", "--bogus"}, "unknown option '--bogus'. See velnor --help."},
      {{"read"}, "FILE missing: velnor read FILE [options]"},
      {{"read", "a", "b"}, "'b' is one word too many"},
      {{"lock", "all"}, "'all' names no lock bits"},
      {{"id", "--device", "8051"}, "--device 8051 is no device"},
      {{"id", "--port", "LPT1"}, "--port LPT1: give 1 (LPT1), 2 (LPT2) or /dev/parportN"},
      {{"read", "a", "--format", "elf"}, "--format elf: give hex, srec or bin"},
      {{"id", "--timing", "slow"}, "--timing slow: give fast or standard"},
      {{"program", "a", "--lock", "1", "--no-verify"}, "only after a good verify"},
      {{"id", "--device"}, "--device needs a value: give auto, 1051, 2051 or 4051."},
      {{"id", "--port", "1", "--port", "2"}, "several boards at once are a production run's"},
      {{"id", "--device", "2051", "--device", "4051"}, "--device is given more than once."},
      // After "--" a word is an operand, never an option to be guessed at.
      {{"program", "--", "-x.hex", "--yes"},
       "'--yes' is one word too many (every word after -- is an operand)"},
      {{"id", "--", "x"}, "'x' is one word too many"},
      {{"verify", "a", "--repeat"}, "--repeat is an option of velnor erase and program, not of verify"},
      {{"program", "a", "--count", "5"}, "--count belongs to a production run"},
      {{"program", "a", "--log", "x.csv"}, "--log belongs to a production run"},
      {{"program", "a", "--repeat", "--yes"}, "needs --count N"},
      {{"program", "a", "--repeat", "--count", "0"}, "--count 0: give the number of chips"},
      {{"program", "a", "--passed", "5"}, "--passed belongs to a production run"},
      {{"program", "a", "--repeat", "--passed", "0"}, "--passed 0: give the number of good chips"},
      {{"erase", "--passed", "2"}, "--passed belongs to a production run"},
      {{"program", "a", "--repeat", "--serial", "0x10:abc"}, "START 'abc' is not a number"},
      {{"program", "a", "--repeat", "--serial", "0x10:1:0"}, "STEP 0"},
      {{"program", "a", "--repeat", "--serial", "0x10:1", "--serial-bytes", "9"}, "give 1 to 8"},
      {{"program", "a", "--repeat", "--serial", "1:1", "--serial-format", "hex"},
       "give le, be, bcd or ascii"},
      {{"program", "a", "--repeat", "--serial-bytes", "2"}, "go with --serial"},
      // The last of 10 numbers from 250 needs a second byte.
      {{"program", "a", "--repeat", "--count", "10", "--serial", "0:250", "--serial-bytes", "1"},
       "259 does not fit 1 byte as le (at most 255)"},
      {{"verify", "a", "--range", "0x200-0x1FF"}, "END 01FFH comes before START 0200H"},
      {{"read", "a", "--range", "0x200"}, "--range 0x200: give START-END"},
      {{"blank", "--range", "0xFFFF+2"}, "beyond the 64 KB of an image"},
      // A number too large is said as such, however large.
      {{"read", "a", "--range", "4294967297+1"}, "--range 4294967297+1: it goes beyond the 64 KB"},
      {{"read", "a", "--range", "0+99999999999999999999999"},
       "LENGTH 99999999999999999999999 is too large: it goes beyond the 64 KB"},
      {{"program", "a", "--repeat", "--serial", "0x10:99999999999999999999999"},
       "START 99999999999999999999999 is too large: beyond 64 bits"},
      // The nearest command, two letters swapped or the front door's own words.
      {{"jbo"}, "did you mean 'job'?"},
      {{"hlep", "id"}, "did you mean 'help'?"},
      {{"help", "porgram"}, "did you mean 'program'?"},
      {{"program", "a", "--fill", "256"}, "--fill 256: not a byte"},
      {{"blank", "--all", "--max", "1"}, "--all with --max"},
      {{"dump", "--chip"}, "--chip shows a FILE"},
      {{"program", "a", "--serial", "0x10:1:1"}, "a STEP goes with --repeat"},
      {{"program", "a", "--repeat", "--serial", "0x10:1", "--serial-list", "l.txt"},
       "three sources: give one"},
      {{"program", "a", "--repeat", "--serial-list", "l.txt"}, "needs --serial-at ADDR"},
      {{"program", "a", "--serial-list", "l.txt", "--serial-at", "0x10"},
       "--serial-list belongs to a production run"},
      {{"program", "a", "--repeat", "--serial-command", "gen", "--serial-at", "1x"},
       "--serial-at 1x: ADDR is not a number"},
      {{"program", "a", "--repeat", "--serial", "0x10:1", "--serial-at", "0x10"},
       "--serial gives its ADDR itself"},
      {{"program", "a", "--repeat", "--serial-command", "gen", "--serial-at", "0",
        "--serial-format", "be"},
       "--serial-command prints the field's bytes themselves"},
      {{"program", "a", "--repeat", "--serial-command", "gen", "--serial-at", "0",
        "--serial-timeout", "0"},
       "--serial-timeout 0: give seconds, 0.01 to 3600"},
      {{"program", "a", "--repeat", "--serial", "0:1", "--serial-timeout", "1"},
       "--serial-timeout goes with --serial-command"},
      {{"program", "a", "--repeat", "--serial", "0:1", "--serial-on-fail", "keep"},
       "--serial-on-fail keep: give reuse or discard"},
      {{"program", "a", "--repeat", "--serial-on-fail", "reuse"},
       "--serial-on-fail goes with --serial-list FILE or --serial-command CMD or --serial"},
      {{"program", "a", "--job", "j.toml"}, "the job names the image"},
      {{"program", "a", "--ledger", "dbname=line"},
       "--ledger belongs to a production run: give --repeat with it."},
      {{"program", "a", "--repeat", "--ledger", "dbname=line"},
       "--ledger needs --log FILE as well: the station keeps its own log"},
      {{"program", "a", "--repeat", "--log", "l.csv", "--station", "s1"},
       "--station names this station in a ledger: give --ledger URI with it."},
      {{"id", "--ledger", "dbname=line"}, "--ledger is an option of velnor program, not of id."},
  };
}

}  // namespace velnor::commands::cases
