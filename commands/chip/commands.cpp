/*
 * Ties each command name to its options, help text and work, so that adding a command means adding
 * data rather than new branches. A row of the table points at a CommandSteps, whose run takes the
 * whole command to its exit status: run_chip_command for the board, run_file_command for a FILE
 * alone, with dump choosing between them per request. The small lambdas in the steps only forward
 * to ChipRun, CommandRun or FileCommand, where the work is done. The functions at the end hand the
 * table out or search it. The steps stand above the table because its rows take their addresses.
 */
#include "commands/chip/commands.h"

#include <algorithm>
#include <array>

#include "commands/chip/bench.h"
#include "commands/chip/chip_run.h"
#include "commands/chip/command_run.h"
#include "commands/cli/usage.h"

namespace velnor::commands {

namespace {

// The options of each command beyond those every command has, in the order of its help.
constexpr std::string_view blank_options[] = {"--range", "--all", "--max"};
// A tray (or a box of chips) erased chip after chip.
constexpr std::string_view erase_options[] = {"--repeat", "--count", "--passed",
                                              "--stop-on-fail"};
// The four options of erase are here too, so a change to --repeat, --count, --passed or
// --stop-on-fail concerns both lists.
constexpr std::string_view program_options[] = {
    "--format", "--truncate", "--lock", "--no-verify", "--no-erase", "--repeat", "--count",
    "--passed", "--stop-on-fail", "--serial", "--serial-bytes", "--serial-format", "--log", "--range",
    "--fill", "--serial-list", "--serial-command", "--serial-at", "--serial-on-fail",
    "--serial-timeout", "--job", "--ledger", "--station", "--control", "--http",
    "--http-token"};
// Every run option is program's: those above in this order, any other after them.
constexpr OptionGroup program_groups[] = {OptionGroup::run};
constexpr std::string_view verify_options[] = {"--format", "--truncate", "--range",
                                               "--fill", "--all", "--max"};
// FILE is the output here, so the options that shape a loaded image, --truncate and --fill, have
// no place.
constexpr std::string_view read_options[] = {"--format", "--range"};
constexpr std::string_view dump_options[] = {"--format", "--truncate", "--range", "--fill",
                                             "--chip"};
// The list of dump without --chip, as this command has no chip to set beside the file.
constexpr std::string_view checksum_options[] = {"--format", "--truncate", "--range", "--fill"};

// The request does not matter: checksum_steps has only on_file, so there is no step to run on a
// chip.
bool never_board(const Request&) { return false; }
// The row holds this function rather than the text, so the help is fetched when asked for and not
// while the table is built.
std::string production_help() { return usage::production_run(); }

// dump works on the chip, or on its FILE alone.
int run_dump(const Request& request, CommandIo& console, const Environment& env) {
  // With no FILE, or with FILE and --chip, the chip is needed; FILE alone never opens a port.
  return needs_board(request) ? run_chip_command(request, console, env)
                              : run_file_command(request, console);
}
// Takes an environment it does not use because CommandSteps::run has one signature for all
// commands.
int run_file(const Request& request, CommandIo& console, const Environment&) {
  return run_file_command(request, console);
}

// The lambdas here must capture nothing, since on_socket and on_device are plain function
// pointers; what a step needs has to come through its arguments.
const CommandSteps id_steps{
    .run = run_chip_command, .on_socket = [](ChipRun& chip) { chip.identify(); }};
// Uses on_socket because an empty socket gives no signature to name a device, and the check must
// still reach its verdict.
const CommandSteps check_steps{
    .run = run_chip_command, .on_socket = [](ChipRun& chip) { chip.check_board(true); }};
// Ignores the device, yet goes through on_device so that the signature is checked first.
const CommandSteps blank_steps{
    .run = run_chip_command, .on_device = [](ChipRun& chip, const driver::Device&) { chip.blank(); }};
const CommandSteps erase_steps{
    .run = run_chip_command, .on_device = [](ChipRun& chip, const driver::Device&) { chip.erase(); }};
// With programs_image, load_input refuses a file of only FF bytes unless --force is given. With
// --fill 00 the same file is accepted, as the fill puts other bytes in; with --fill FF it is still
// refused.
const CommandSteps program_steps{
    .run = run_chip_command, .reads_image = true, .programs_image = true,
    .on_device = [](ChipRun& chip, const driver::Device& device) { chip.program(device); },
    .untouched = "nothing was programmed"};
// Leaves programs_image false: a file of only FF bytes is a fair thing to compare with an erased
// chip.
const CommandSteps verify_steps{
    .run = run_chip_command, .reads_image = true,
    .on_device = [](ChipRun& chip, const driver::Device& device) { chip.verify_file(device); }};
// Sets writes_image and not reads_image, so FILE is opened as the output and not loaded as an
// image.
const CommandSteps read_steps{
    .run = run_chip_command, .writes_image = true,
    .on_device = [](ChipRun& chip, const driver::Device&) { chip.read_whole(); },
    .untouched = "nothing was read"};
// The question comes before the board is opened, because only erasing the whole chip takes a lock
// bit back.
const CommandSteps lock_steps{
    .run = run_chip_command, .asks = true,
    .on_device = [](ChipRun& chip, const driver::Device&) { chip.lock_as_asked(); }};
// Has steps for both paths: on_device and after when the board is used, on_file when FILE stands
// alone. Printing in after means the chip is already released while standard output takes the
// view.
const CommandSteps dump_steps{
    .run = run_dump, .reads_image = true, .shows_view = true,
    .on_device = [](ChipRun& chip, const driver::Device& device) { chip.dump(device); },
    .after = [](CommandRun& run) { run.show_dump(); },
    .on_file = [](FileCommand& command, const image::FileImage& input) { command.dump(input); }};
// The image reaches on_file as an argument; reads_image concerns work before a board and stays
// false.
const CommandSteps checksum_steps{
    .run = run_file,
    .on_file = [](FileCommand& command, const image::FileImage& input) { command.checksum(input); }};

// Every command, in the order of the help's list.
const auto table = std::to_array<Command>({
    {.name = "id",
     .list_line = "  id                 read the signature and name the chip\n",
     .summary = "Reads the signature and names the chip.\n",
     .steps = &id_steps},
    {.name = "check",
     .list_line = "  check              check that a board answers on the port, and the socket\n",
     .summary = "Checks that a board answers on the port: twelve test patterns through the 8255's\n"
                "port A, RDY/BSY, then the signature; one verdict names what answers.\n",
     .exit_status = usage::check_exit_status,
     .steps = &check_steps},
    {.name = "blank", .options = blank_options,
     .list_line = "  blank              check that the chip is blank (every byte FF)\n",
     .summary = "Checks that the chip is blank: every byte FF.\n",
     .steps = &blank_steps},
    {.name = "erase", .options = erase_options,
     .list_line = "  erase              erase the code memory and both lock bits; --repeat: chip\n"
                  "                     after chip\n",
     .summary = "Erases the code memory and both lock bits; with --repeat chip after chip, as a\n"
                "production run does (--count, --passed, --stop-on-fail).\n",
     .steps = &erase_steps},
    {.name = "program", .operand = Operand::file, .options = program_options, .groups = program_groups,
     .list_line = "  program FILE       check the signature, erase, program, verify\n",
     .summary = "Checks the signature, erases, programs FILE and verifies it; with --lock it then\n"
                "programs the lock bits, with --repeat chip after chip.\n",
     .more_help = production_help,
     .exit_status = usage::production_exit_status,
     .steps = &program_steps},
    {.name = "verify", .operand = Operand::file, .options = verify_options,
     .list_line = "  verify FILE        compare the chip with FILE\n",
     .summary = "Compares the chip with FILE.\n",
     .steps = &verify_steps},
    {.name = "read", .operand = Operand::file, .options = read_options,
     .list_line = "  read FILE          read the whole chip into FILE\n",
     .summary = "Reads the whole chip into FILE.\n",
     .steps = &read_steps},
    {.name = "lock", .operand = Operand::lock_bits,
     .list_line = "  lock 1|2|both      program lock bits, after a question\n",
     .summary = "Programs lock bit 1, 2 or both, after a question. Lock bit 1 stops further\n"
                "programming; lock bit 2 also makes every byte read FF. Only erase clears them.\n",
     .steps = &lock_steps},
    {.name = "dump", .operand = Operand::optional_file, .options = dump_options,
     .list_line = "  dump [FILE]        a hex view of the chip, or of FILE (no board), as\n"
                  "                     hexdump -C; FILE --chip: the file beside the chip\n",
     .summary = "Shows the chip's bytes, or FILE's image without a board, as hexdump -C does; with\n"
                "FILE and --chip, the file beside the chip with the differing bytes marked.\n",
     .needs_board = board_unless_file_alone,
     .check = check_dump,
     .steps = &dump_steps},
    {.name = "checksum", .operand = Operand::file, .options = checksum_options,
     .list_line = "  checksum FILE      the CRC-32 and sum program gives FILE, without a board\n",
     .summary = "Prints the CRC-32 and 16-bit sum that program gives FILE, for each device or the\n"
                "one --device names, without a board.\n",
     .needs_board = never_board,
     .steps = &checksum_steps},
});

}  // namespace

// The span views the static table itself, so it may be kept as long as the program runs.
std::span<const Command> command_table() { return table; }

Request parse_command_line(const std::vector<std::string>& args) {
  // Calls the overload that takes a table, not itself.
  return parse_command_line(table, args);
}

// The name must match exactly: "program" finds its row, "prog" gives null.
const Command* command_named(std::string_view name) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Command& c) { return c.name == name; });
  // Points into the static table, so the caller neither owns nor frees it.
  return found == table.end() ? nullptr : &*found;
}

std::string commands_usage() { return commands_usage(table); }

}  // namespace velnor::commands
