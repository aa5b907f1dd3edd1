#include "platform/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <vector>

#include "platform/error.h"
#include "platform/escaped_name.h"
#include "platform/replace_file.h"

namespace velnor::platform {
namespace {

// Truncates rather than rounds: 1999 ns gives 1.
long long micros(std::chrono::nanoseconds t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t).count();
}

// A wait as a delay line gives it: whole milliseconds as an integer ("10"), a finer wait
// with as many decimals as it needs ("0.005", "1.2", "0.0002").
std::string delay_milliseconds(std::chrono::nanoseconds duration) {
  // Splits the wait into milliseconds and leftover nanoseconds: 1200000 ns gives 1 and 200000,
  // written "1.2"; 200 ns gives 0 and 200, written "0.0002".
  const long long ns = duration.count();
  const long long whole = ns / 1'000'000;
  const long long fraction = ns % 1'000'000;
  std::string text = std::to_string(whole);
  if (fraction <= 0) return text;
  char digits[8];
  // The padding to six digits keeps the decimal places right: 200 must become "000200" before its
  // trailing zeros go. The fraction is above zero here, so the search below finds a digit to keep.
  std::snprintf(digits, sizeof digits, "%06lld", fraction);
  std::string decimals(digits);
  decimals.erase(decimals.find_last_not_of('0') + 1);
  return text + "." + decimals;
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string line(text);
  // Replaces characters one for one, so the length stays and "\r\n" becomes two blanks.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

namespace {

class TextTrace final : public TraceSink {
 public:
  explicit TextTrace(std::ostream& out) : out_(out) {}
  void opened(std::uint16_t) override {}
  void outb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) override {
    access(t, "outb", address, value, 2);
  }
  void outw(std::chrono::nanoseconds t, std::uint16_t address, std::uint16_t value) override {
    access(t, "outw", address, value, 4);
  }
  void inb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) override {
    access(t, "inb", address, value, 2);
  }
  void delay(std::chrono::nanoseconds t, std::chrono::nanoseconds duration) override {
    out_ << micros(t) << " delay " << delay_milliseconds(duration) << '\n';
  }
  void note(std::chrono::nanoseconds t, std::string_view text) override {
    out_ << micros(t) << " note " << one_line(text) << '\n';
  }
  void flush() override { out_.flush(); }

 private:
  void access(std::chrono::nanoseconds t, const char* what, unsigned address, unsigned value,
              int digits) {
    char line[64];
    // The * takes its width from digits, so a byte 0x0c prints as "0c" and a word as "000c".
    std::snprintf(line, sizeof line, "%lld %s %04x %0*x\n", micros(t), what, address, digits,
                  value);
    out_ << line;
  }
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<TraceSink> make_text_trace(std::ostream& out) {
  return std::make_unique<TextTrace>(out);
}

TraceFormat trace_format_for(const std::string& path) {
  const std::string ext = ".vcd";
  // The size test comes first because the subtraction below would wrap around for a name shorter
  // than the extension. The match is case-sensitive.
  const bool vcd = path.size() >= ext.size() &&
                   path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  return vcd ? TraceFormat::vcd : TraceFormat::text;
}

// The traced port: each access goes to the backend and then into the trace.
class TraceBoard::Io final : public PortIo {
 public:
  Io(TraceBoard& board, PortIo& inner) : board_(board), inner_(inner) {}
  void outb(std::uint16_t address, std::uint8_t value) override {
    // The time is taken before the access, so the stamp excludes the access itself. The event is
    // written afterwards, and an access that throws leaves no line.
    const auto t = board_.since_start();
    inner_.outb(address, value);
    board_.sink_->outb(t, address, value);
  }
  void outw(std::uint16_t address, std::uint16_t value) override {
    const auto t = board_.since_start();
    inner_.outw(address, value);
    board_.sink_->outw(t, address, value);
  }
  std::uint8_t inb(std::uint16_t address) override {
    const auto t = board_.since_start();
    // The sink can only be told once the value is known, though the stamp is already fixed.
    const std::uint8_t value = inner_.inb(address);
    board_.sink_->inb(t, address, value);
    return value;
  }

 private:
  TraceBoard& board_;
  PortIo& inner_;
};

class TraceBoard::TimedClock final : public Clock {
 public:
  TimedClock(TraceBoard& board, Clock& inner) : board_(board), inner_(inner) {}
  void delay(unsigned milliseconds) override {
    // Written before the wait, so the event is already in the stream if the wait is cut short.
    board_.sink_->delay(board_.since_start(), std::chrono::milliseconds(milliseconds));
    inner_.delay(milliseconds);
  }
  void delay_for(std::chrono::nanoseconds duration) override {
    board_.sink_->delay(board_.since_start(), duration);
    inner_.delay_for(duration);
  }
  void nap_for(std::chrono::nanoseconds duration) override {
    // A nap is recorded just like a delay; the trace does not tell them apart.
    board_.sink_->delay(board_.since_start(), duration);
    inner_.nap_for(duration);
  }
  // Callers see the backend's own time; only the trace counts from start_.
  std::chrono::nanoseconds now() override { return inner_.now(); }

 private:
  TraceBoard& board_;
  Clock& inner_;
};

TraceBoard::TraceBoard(std::unique_ptr<Board> inner, std::ostream& out,
                       const TraceWriter& make_sink)
    : out_(&out), inner_(std::move(inner)) {
  start(make_sink);
}

// The trace file as a stream that keeps the system's reason for the first write it could
// not make, which an ofstream forgets.
class TraceBoard::File : public std::ostream {
 public:
  explicit File(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }
  int error() const { return buffer_.error; }

 private:
  struct Buffer : std::streambuf {
    explicit Buffer(int descriptor) : fd(descriptor) { setp(bytes, bytes + sizeof bytes); }
    ~Buffer() override {
      drain();
      ::close(fd);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    int_type overflow(int_type c) override {
      if (drain() != 0) return traits_type::eof();
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
      return c;
    }
    int sync() override { return drain(); }
    int drain() {
      const char* at = pbase();
      while (at < pptr()) {
        const ssize_t n = ::write(fd, at, static_cast<std::size_t>(pptr() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (error == 0) error = n == 0 ? ENOSPC : errno;
          setp(bytes, bytes + sizeof bytes);
          return -1;
        }
        at += n;
      }
      setp(bytes, bytes + sizeof bytes);
      return 0;
    }
    int fd;
    int error = 0;
    char bytes[65536];
  };
  Buffer buffer_;
};

TraceBoard::TraceBoard(std::unique_ptr<Board> inner, const std::string& path,
                       const TraceWriter& make_sink)
    : path_(path), inner_(std::move(inner)) {
  // The suite's one output policy: a FIFO, a device or a socket of that name is refused
  // before anything is opened (a FIFO would hold the open, a device take the trace), and a
  // link is replaced, never written through. The file goes into place at once and is
  // written as the run goes, so that a run that never ends still leaves its trace.
  int fd = -1;
  try {
    fd = Replacement(path).place_now();
  } catch (const FileError& refused) {
    throw BoardError("VELNOR_TRACE=" + escaped_name(path) + ": cannot create the trace file (" +
                     refused.what() +
                     "). Name a file in a directory you can write to, or unset VELNOR_TRACE.");
  }
  owned_ = std::make_unique<File>(fd);
  out_ = owned_.get();
  start(make_sink);
}

// The note callback uses sink_ and start_, so both are set before it is installed. It also
// captures this, which ties it to this one object.
void TraceBoard::start(const TraceWriter& make_sink) {
  sink_ = make_sink(*out_);
  start_ = inner_->clock().now();
  clock_ = std::make_unique<TimedClock>(*this, inner_->clock());
  inner_->set_note_sink([this](std::chrono::nanoseconds t, std::string_view text) {
    // A note stamped before the trace began is put at 0 instead of a negative time. The forwarded
    // note keeps the backend's unshifted time.
    sink_->note(t > start_ ? t - start_ : std::chrono::nanoseconds{0}, text);
    if (forward_) forward_(t, text);
  });
}

TraceBoard::~TraceBoard() {
  try {
    finish();
  } catch (const Error&) {
    // A destructor cannot report; finish() called earlier would have.
  }
  // The backend goes first: whatever it notes while it shuts down still has a trace.
  io_.reset();
  // The note callback does not touch inner_, so it still works while the backend is being
  // destroyed.
  inner_.reset();
}

std::chrono::nanoseconds TraceBoard::since_start() { return inner_->clock().now() - start_; }

PortIo& TraceBoard::open(Lpt lpt) {
  // Ends the previous wrapper before the backend opens again; a PortIo reference from an earlier
  // open is invalid from here on.
  io_.reset();
  return record(inner_->open(lpt), inner_->port_table().of(lpt));
}

PortIo& TraceBoard::open_parport(int number) {
  io_.reset();
  return record(inner_->open_parport(number), inner_->parport_base(number));
}

PortIo& TraceBoard::record(PortIo& inner, std::uint16_t base) {
  // The sink learns the base address before any access can reach it, as a sink that decodes
  // offsets needs.
  sink_->opened(base);
  io_ = std::make_unique<Io>(*this, inner);
  return *io_;
}

Clock& TraceBoard::clock() { return *clock_; }

void TraceBoard::finish() {
  inner_->finish();
  sink_->flush();
  if (!*out_) {
    const int error = owned_ ? owned_->error() : 0;
    throw BoardError("VELNOR_TRACE" + (path_.empty() ? std::string() : "=" + escaped_name(path_)) +
                     ": the trace could not be written whole" +
                     (error != 0 ? " (" + std::string(std::strerror(error)) + ")." : "."));
  }
}

}  // namespace velnor::platform
