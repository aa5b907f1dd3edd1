#include "platform/board.h"

#include "platform/error.h"

namespace velnor::platform {

std::unique_ptr<Board> make_board(const char*, const char*, const SimFactory&) {
  throw BoardError("no board backend is built yet");
}

}  // namespace velnor::platform
