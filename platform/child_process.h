#pragma once
// A program of the user's run to its end as a child, with no shell: its words as given,
// found on PATH when the first has no slash, its standard input /dev/null, its standard
// output and error kept. Its end is its own exit: what it printed by then is what it
// gave, whatever the processes it started do with the streams. A child that outlives its
// time, or is waited for when a stop signal arrives, is killed with every process it
// started (it runs in a process group of its own), so that nothing it left behind holds
// the run up.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velnor::platform {

struct ChildOutcome {
  bool started = false;   // false: it could not be run (`out` empty, `err` says why)
  bool timed_out = false;
  int status = -1;        // its exit status; -1 when a signal ended it
  int signal = 0;         // the signal that ended it
  int stopped = 0;        // the stop signal that ended the wait, the child killed
  std::string out;        // what it printed on standard output
  std::string err;        // on standard error, or why it could not be run
};

// The most of either stream that is kept; beyond it the child is killed as one that
// went astray.
inline constexpr std::size_t max_child_output = std::size_t{1} << 16;

// Runs `words` with the environment of this process and `environment` ("NAME=VALUE",
// taking the place of a variable of the same name), for at most `timeout`. `pending_stop`
// (when given) says the stop signal that has arrived, 0 while none: the wait looks at it
// at least every 50 ms and at once when a signal cuts the wait short.
ChildOutcome run_child(const std::vector<std::string>& words,
                       const std::vector<std::string>& environment,
                       std::chrono::milliseconds timeout,
                       const std::function<int()>& pending_stop = {});

// A command's text split into its words as a shell splits a simple command without
// expanding anything: at blanks, with '...' and "..." keeping blanks inside one word.
// False (`words` untouched) for a quote that is not closed.
bool split_words(const std::string& text, std::vector<std::string>& words);

}  // namespace velnor::platform
