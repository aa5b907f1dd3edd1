/*
 * Turns the board and trace settings into a ready Board. The setting's text is matched against the
 * board_kinds table, the matching backend is made, and a trace recorder is wrapped around it when
 * a trace file is named. The table also supplies the lookups and the accepted forms in messages,
 * and the Board defaults here serve boards that have LPT1 and LPT2 only.
 */
#include "platform/board.h"

#include <string>

#include "platform/board_setting.h"
#include "platform/error.h"
#include "platform/linux_board.h"
#include "platform/listed.h"
#include "platform/ppdev.h"
#include "platform/trace.h"

namespace velnor::platform {

// Lpt counts from 0 and the printed name from 1: lpt2 is 1, shown as LPT2.
std::string lpt_name(Lpt lpt) { return "LPT" + std::to_string(lpt_number(lpt) + 1); }

// Only the last extension is moved behind the key: "out/a.b.vcd" with "2" gives "out/a.b-2.vcd".
std::filesystem::path name_for_port(const std::filesystem::path& path, const std::string& port) {
  std::string name = path.stem().string();
  name += '-';
  name += port;
  name += path.extension().string();
  return path.parent_path() / name;
}

// The range test guards the two-entry table; any other number reads as a port that is not fitted.
std::uint16_t Board::parport_base(int number) {
  return number == 0 || number == 1 ? port_table().base[number] : 0;
}

PortIo& Board::open_parport(int number) {
  if (number == 0 || number == 1) return open(static_cast<Lpt>(number));
  throw BoardError(ppdev_path(number) + ": the " + name() +
                   " board opens LPT1 and LPT2 only (parport0 and parport1).");
}

// Rows are found by their kind, so their order is free except that the first is the fallback.
const BoardKindRow& board_kind(BoardKind kind) {
  for (const BoardKindRow& row : board_kinds)
    if (row.kind == kind) return row;
  return board_kinds[0];  // only a cast makes another kind
}

// The pointer is into the constant table, so it stays valid and is not the caller's to free.
const BoardKindRow* board_kind_named(std::string_view word) {
  for (const BoardKindRow& row : board_kinds)
    if (row.word == word) return &row;
  return nullptr;
}

std::string accepted_boards() {
  return listed(board_kinds, [](const BoardKindRow& row) {
    std::string form(row.word);
    if (row.takes_options) form += "[:key=value,...]";
    return form;
  }, ", ");
}

BoardSetting parse_board_setting(const char* setting) {
  // A null pointer must not reach the std::string constructor, so it becomes empty text first.
  const std::string text = setting == nullptr ? std::string() : std::string(setting);
  BoardSetting result;
  if (text.empty()) return result;
  for (const BoardKindRow& row : board_kinds) {
    const std::string_view word = row.word;
    if (text == word) {
      result.kind = row.kind;
      return result;
    }
    // "sim:a=1" leaves "a=1" and "sim:" leaves empty options, while "simx" and "ppdev:a=1" match
    // no row and end in the throw below. The size test makes sure there is a character after the
    // word to compare.
    if (row.takes_options && text.size() > word.size() && text.starts_with(word) &&
        text[word.size()] == ':') {
      result.kind = row.kind;
      result.sim_options = text.substr(word.size() + 1);
      return result;
    }
  }
  throw BoardError("VELNOR_BOARD=" + text + " is not understood. Accepted forms: " +
                   accepted_boards() + ".");
}

namespace {

std::unique_ptr<Board> make_backend(const BoardSetting& setting, const SimFactory& sim,
                                    std::shared_ptr<const HeldPorts> held) {
  switch (setting.kind) {
    case BoardSetting::Kind::sim:
      // Calling an empty std::function would throw bad_function_call, so a program without the
      // simulator gets a message instead.
      if (!sim) {
        throw BoardError("VELNOR_BOARD=sim: the simulated board is not built into this "
                         "program. Accepted forms: " + accepted_boards() + ".");
      }
      return sim(setting.sim_options);
    case BoardSetting::Kind::direct:
      if (!direct_built()) throw BoardError(direct_not_built_message());
      return std::make_unique<LinuxBoard>(Backend::direct, real_machine(held));
    case BoardSetting::Kind::ppdev:
      return std::make_unique<LinuxBoard>(Backend::ppdev, real_machine(held));
    case BoardSetting::Kind::automatic:
      break;
  }
  // Reached for automatic, and for a value outside the enumeration, which matches no case.
  return std::make_unique<LinuxBoard>(Backend::automatic, real_machine(held));
}

}  // namespace

std::unique_ptr<Board> make_board(const char* setting, const char* trace,
                                  const SimFactory& sim, const TraceWriter& waveform,
                                  std::shared_ptr<const HeldPorts> held) {
  const std::string path = trace == nullptr ? std::string() : std::string(trace);
  const bool vcd = !path.empty() && trace_format_for(path) == TraceFormat::vcd;
  const BoardSetting chosen = parse_board_setting(setting);
  // Refused before any board is made.
  if (vcd && !waveform) {
    throw BoardError("VELNOR_TRACE=" + path +
                     ": this program has no waveform writer; name a file that does not end "
                     "in .vcd for a text trace.");
  }
  auto board = make_backend(chosen, sim, std::move(held));
  // The simulator's factory may return null; this stops it before the caller or the recorder uses
  // it.
  if (!board) throw BoardError("VELNOR_BOARD: the simulated board could not be made.");
  if (path.empty()) return board;
  const TraceWriter text = make_text_trace;
  // The recorder takes ownership of the board, and the caller holds only the wrapper.
  return std::make_unique<TraceBoard>(std::move(board), path, vcd ? waveform : text);
}

}  // namespace velnor::platform
