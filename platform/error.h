#pragma once
// The one small hierarchy in which faults travel from the layer that finds them to the
// front end, which says them in its own style.
#include <stdexcept>
#include <string>

namespace velnor {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The board or the port cannot be opened or used (ppdev, ioperm, VELNOR_BOARD, ...).
class BoardError : public Error {
 public:
  using Error::Error;
};

}  // namespace velnor
