#pragma once
// The one small hierarchy in which faults travel from the layer that finds them to the
// front end, which says them in its own style; and the stop, which is no fault.
#include <cstring>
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

// A file cannot be opened, read or written. what() is the reason alone, the system's
// where there is one ("No such file or directory"): the front end names the file.
class FileError : public Error {
 public:
  explicit FileError(int error_number)
      : Error(std::strerror(error_number)), error_number_(error_number) {}
  explicit FileError(const std::string& reason) : Error(reason) {}
  // errno of the step that failed; 0 for a reason of the suite's own.
  int error_number() const { return error_number_; }

 private:
  int error_number_ = 0;
};

// The run is asked to end: a stop signal (platform/signals.h), or a test's scripted
// keys ran out. Neither an Error nor a std::exception, so that no catch that says a fault
// takes it: it unwinds to the front end, and what it passes (the chip's session, the
// terminal) is let go on the way.
class Stop {
 public:
  explicit Stop(int signal_number) : signal_(signal_number) {}
  // The signal, or 0 when none asked for the stop.
  int signal_number() const { return signal_; }

 private:
  int signal_;
};

}  // namespace velnor
