#pragma once
// velnor COMMAND: one command from its command line to its exit status.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_io.h"
#include "platform/board.h"
#include "programmer/board_settings.h"
#include "platform/port_choice.h"

namespace velnor::commands {

class LogWriter;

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
};

// `args` are the words after the program's name. Returns the exit status: 0 done, 1 the
// chip failed, 2 the command line or a file refused, 3 the board or the port unusable,
// 128 + N after stop signal N, the chip released first.
int run_command(const std::vector<std::string>& args, CommandIo& console, const Environment& env);

}  // namespace velnor::commands
