#pragma once
// The test's side of a run followed through its events: a FIFO the run writes its events
// to and the test reads as they come, so that the test acts on what the run reports (a
// prompt, a result) and never on a time.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace velnor::commands::testing {

class EventFollower {
 public:
  // The FIFO `name` in `dir`, open for reading before the run starts (so that the run
  // finds its reader), and not passed on to the run.
  EventFollower(const test_support::TempDir& dir, const std::string& name) {
    const std::string path = (dir / name).string();
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the events FIFO");
  }
  ~EventFollower() { ::close(fd_); }
  EventFollower(const EventFollower&) = delete;
  EventFollower& operator=(const EventFollower&) = delete;

  // The next event; a null once the run has closed the stream.
  nlohmann::json next() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        nlohmann::json event = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << pending_.substr(0, end);
        pending_.erase(0, end + 1);
        seen_.push_back(event);
        return event;
      }
      pollfd watch{fd_, POLLIN, 0};
      ::poll(&watch, 1, -1);
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got > 0) {
        pending_.append(chunk, static_cast<std::size_t>(got));
        started_ = true;
      } else if (got == 0 && started_) {
        return nullptr;
      }
    }
  }
  // Events up to and with the first that `wanted` takes; a null when none comes.
  nlohmann::json until(const std::function<bool(const nlohmann::json&)>& wanted) {
    for (;;) {
      nlohmann::json event = next();
      if (event.is_null() || wanted(event)) return event;
    }
  }
  nlohmann::json until_event(const std::string& kind) {
    return until([&](const nlohmann::json& e) { return e["event"] == kind; });
  }
  // The rest, to the stream's end.
  void drain() {
    while (!next().is_null()) {
    }
  }
  const std::vector<nlohmann::json>& seen() const { return seen_; }

 private:
  int fd_ = -1;
  std::string pending_;
  bool started_ = false;  // a FIFO no writer has opened yet reads as its end
  std::vector<nlohmann::json> seen_;
};

}  // namespace velnor::commands::testing
