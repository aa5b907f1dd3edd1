#pragma once
// The commands' part of velnor's --help, and all that `velnor COMMAND --help` prints.
#include <string>

namespace velnor::commands {

inline std::string commands_usage() {
  return "Commands (velnor COMMAND [options]):\n"
         "  id                 read the signature and name the chip\n"
         "  check              check that a board answers on the port, and the socket\n"
         "  blank              check that the chip is blank (every byte FF)\n"
         "  erase              erase the code memory and both lock bits\n"
         "  program FILE       check the signature, erase, program, verify\n"
         "  verify FILE        compare the chip with FILE\n"
         "  read FILE          read the whole chip into FILE\n"
         "  lock 1|2|both      program lock bits, after a question\n"
         "\n"
         "FILE is Intel HEX, S-record or binary, told by its content (read: by its\n"
         "extension .hex .ihx .ihex, .s19 .srec .mot .s, anything else binary); - is\n"
         "standard input or output. Bytes a file does not give stay erased (FF).\n"
         "\n"
         "Options:\n"
         "  --device auto|1051|2051|4051  the chip (default auto: from its signature);\n"
         "                     a named one must match the signature\n"
         "  --force            go on although the signature differs or is unknown\n"
         "  --port 1|2|/dev/parportN  the port, in place of velnor.cfg\n"
         "  --timing fast|standard  the waits: fast (default) the data sheet's with a\n"
         "                     margin, at the chip's pace; standard 1 ms each, slower and\n"
         "                     more tolerant of long cables or a slow port\n"
         "  --yes              no power prompts or question: the chip is in and powered\n"
         "  --quiet            print faults only\n"
         "  --json             one JSON object of the result on standard output\n"
         "  --format hex|srec|bin  the file's format (program, verify, read)\n"
         "  --truncate         leave out data beyond the device (program, verify)\n"
         "  --lock 1|2|both    program: lock bits after a good verify\n"
         "  --no-erase, --no-verify  program: leave out that step\n"
         "\n"
         "A production run, chip after chip (program FILE --repeat):\n"
         "  --repeat           a board check, then for each chip the prompts, program,\n"
         "                     a result line; Enter for the next chip, q to stop\n"
         "  --count N          end after N chips (needed with --yes)\n"
         "  --stop-on-fail     end at the first chip that fails\n"
         "  --serial ADDR:START[:STEP]  each chip's number at ADDR (decimal or 0x...);\n"
         "                     it advances by STEP (1) after each passed chip\n"
         "  --serial-bytes N   the number's bytes, 1 to 8 (4)\n"
         "  --serial-format le|be|bcd|ascii  its encoding (le)\n"
         "  --log FILE         a row per chip, CSV or JSON Lines (.jsonl), synced to disk;\n"
         "                     a log of passed chips of the same file and field goes on\n"
         "                     from the next serial number\n"
         "\n"
         "Exit status of a command: 0 done, 1 the chip failed (differs, not blank, not\n"
         "ready, another or no signature), 2 the command line or a file refused, 3 the\n"
         "board or port cannot be used, 128+N when ended by signal N. A production run:\n"
         "0 every chip passed, 1 any failed, 2 also when its log cannot be written, 3\n"
         "also when another run holds its log. check: 0 only for a board that answers.\n";
}

}  // namespace velnor::commands
