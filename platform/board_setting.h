#pragma once
// VELNOR_BOARD as the program understands it.
#include <string>
#include <string_view>

namespace velnor::platform {

// The kinds of board, as data: everything that names one is drawn from this table.
enum class BoardKind { automatic, ppdev, direct, sim };

struct BoardKindRow {
  BoardKind kind;
  std::string_view word;  // VELNOR_BOARD's word for it, and its board's name()
  bool takes_options;     // "word:key=value,..."
  std::string_view via;   // how a port opened on it is told ("direct port I/O")
  // Drives the machine's own parallel ports: a run through sudo takes them before it
  // gives up root.
  bool real_ports;
};

inline constexpr BoardKindRow board_kinds[] = {
    {BoardKind::automatic, "auto", false, "auto", true},
    {BoardKind::ppdev, "ppdev", false, "ppdev", true},
    {BoardKind::direct, "direct", false, "direct port I/O", true},
    {BoardKind::sim, "sim", true, "simulated board", false},
};

const BoardKindRow& board_kind(BoardKind kind);
// The row whose word a board's name() is; null for none.
const BoardKindRow* board_kind_named(std::string_view word);

struct BoardSetting {
  using Kind = BoardKind;
  Kind kind = Kind::automatic;
  std::string sim_options;  // the text after "sim:" (empty for plain "sim")
};

// "auto, ppdev, direct, sim[:key=value,...]": the forms the table accepts, for messages.
std::string accepted_boards();

// Null or empty is auto. Throws BoardError naming the accepted forms.
BoardSetting parse_board_setting(const char* setting);

}  // namespace velnor::platform
