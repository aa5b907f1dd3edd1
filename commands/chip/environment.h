#pragma once
// What a command takes from outside its command line: the board's makers, the timing and
// the configuration file the environment names.
#include <filesystem>

#include "platform/port_choice.h"
#include "programmer/board_settings.h"

namespace velnor::commands {

class LogWriter;
class EventStream;

// What a command takes from outside its command line.
struct Environment {
  // The board of VELNOR_BOARD with VELNOR_TRACE; throws BoardError.
  programmer::BoardMaker make_board;
  // The board of one port among several a production run drives at once (--port given
  // more than once); empty: a program that drives one board at a time.
  programmer::PortBoardMaker make_port_board;
  const char* timing = nullptr;  // VELNOR_TIMING
  std::filesystem::path config = platform::config_file_name;
  LogWriter* log_writer = nullptr;  // a results log's writes; null: the system's
  // The run's events (--events, and what the station page and control input follow),
  // opened with its command line by the front door; null: none.
  EventStream* events = nullptr;
};

}  // namespace velnor::commands
