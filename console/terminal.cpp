#include "console/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "platform/tty_modes.h"

#include <curses.h>

namespace velnor::console {

namespace {

// DOS colour order: black, blue, green, cyan, red, magenta, brown, light grey.
constexpr short dos_to_curses[] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
static_assert(std::size(dos_to_curses) == 8, "a colour for each of the DOS eight");

// Light grey on black, the DOS default, is pair 0, the one pair curses does not let us
// define; the XOR keeps every other pair number in range and distinct.
short pair_number(int foreground, int background, bool sixteen) {
  const int index = sixteen ? background * 16 + foreground : background * 8 + (foreground & 7);
  return static_cast<short>(index ^ 7);
}

// A terminfo string without its padding marks.
void append_capability(const char* name, std::string& bytes) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    bytes += *p;
  }
}

// What a stop (Ctrl-Z) writes before it gives the shell its settings back.
std::string leave_sequences() {
  std::string bytes;
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) append_capability(name, bytes);
  return bytes;
}

// What the continued program writes once it has its settings again. The keypad keeps the
// mode it had at start (the shell's); the key decoder reads the sequences of both modes.
std::string enter_sequences() {
  std::string bytes;
  append_capability("smcup", bytes);
  return bytes;
}

// Keys are timed by the machine's own clock, whatever clock the board runs on: the escape
// delay is a pause in what the terminal sends.
std::chrono::nanoseconds input_time() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// The standard handler that the terminal's own one goes on to.
std::terminate_handler previous_terminate = nullptr;

// The terminal first, then the standard handler, which says what was thrown.
[[noreturn]] void on_terminate() {
  platform::TtyModes::give_back();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

// Whether the terminal has gone away: a read finds the end of its input. SIGHUP says so
// too, unless it is ignored (nohup).
bool input_ended(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

short curses_colour(int dos_colour) {
  const short base = dos_to_curses[dos_colour & 7];
  return static_cast<short>((dos_colour & 8) != 0 ? base + 8 : base);
}

Terminal::Terminal(Screen& screen, platform::Clock& clock, const platform::StopSignals& stops)
    : screen_(screen), clock_(clock), stops_(stops) {
  if (platform::TtyModes::in_use()) throw Error("the terminal is already in use");
  // Curses draws on standard output and reads standard input: with either redirected the
  // screen would go into a file, or the key wait would spin on end of input.
  const int fd = STDOUT_FILENO;
  termios shell{};
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(fd, &shell) != 0)
    throw Error("velnor needs a terminal: run it in a terminal window, with neither its input "
                "nor its output redirected");
  // Curses writes the glyphs in the character set that the user's locale names.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  modes_.emplace(fd, shell);
  SCREEN* curses = newterm(nullptr, stdout, stdin);
  if (curses == nullptr) {
    throw Error("the terminal type in TERM is not known: set TERM to your terminal's type");
  }
  curses_screen_ = curses;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // The keys' bytes come raw and the key decoder puts them together: curses matches only
  // the sequences its terminfo entry lists, and hands out the bytes of any other one
  // (Shift, Ctrl or Alt with a key, mostly) as typed characters.
  keypad(stdscr, FALSE);
  // Escape is a key of its own here; the user's ESCDELAY still wins.
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
  decoder_ = KeyDecoder({std::chrono::milliseconds(get_escdelay()), utf8});
  choose_glyphs(utf8);
  colours_ = has_colors() && start_color() == OK && COLOR_PAIRS >= 64;
  if (colours_) {
    sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 128;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    const int foregrounds = sixteen_ ? 16 : 8;
    for (int background = 0; background < 8; ++background)
      for (int foreground = 0; foreground < foregrounds; ++foreground) {
        const short pair = pair_number(foreground, background, sixteen_);
        if (pair != 0) init_pair(pair, curses_colour(foreground), curses_colour(background));
      }
  }
  termios program{};
  ::tcgetattr(fd, &program);
  modes_->take(program, leave_sequences(), enter_sequences());
  previous_terminate = std::set_terminate(on_terminate);
  screen_.set_monochrome(!colours_);
  bells_ = screen_.bells();
  screen_.set_listener(this);
}

Terminal::~Terminal() {
  screen_.set_listener(nullptr);
  endwin();
  delscreen(static_cast<SCREEN*>(curses_screen_));
  std::set_terminate(previous_terminate);
  modes_.reset();
  if (!shows_glyphs()) std::fputs(plain_glyphs_notice, stderr);
}

void Terminal::choose_glyphs(bool utf8) {
  static_assert(sizeof(attr_t) <= sizeof(Glyph::attributes));
  for (unsigned code = 0; code < 256; ++code) {
    const auto byte = static_cast<unsigned char>(code);
    Glyph& glyph = glyphs_[code];
    glyph = {static_cast<wchar_t>(cp437_glyph(byte)), A_NORMAL};
    // Another character set may still have some of the glyphs (ISO 8859-1 the accented
    // letters, KOI8-R the box lines); for the others curses would draw a blank.
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    if (utf8 || std::wcrtomb(bytes, glyph.character, &state) != static_cast<std::size_t>(-1))
      continue;
    plain_glyphs_ = true;
    const PlainGlyph plain = plain_glyph(byte);
    if (plain.line_drawing) {
      // Curses knows how the terminal draws it, or the nearest ASCII where it cannot.
      const chtype acs = NCURSES_ACS(plain.character);
      glyph = {static_cast<wchar_t>(acs & A_CHARTEXT), acs & A_ATTRIBUTES & ~A_COLOR};
    } else {
      glyph.character = static_cast<wchar_t>(plain.character);
    }
  }
}

bool Terminal::fits() const { return LINES >= terminal_rows && COLS >= terminal_columns; }

void Terminal::check_signals() {
  if (const int stop = stops_.pending();
      stop != 0 && !interrupt_raised_ && std::uncaught_exceptions() == 0) {
    interrupt_raised_ = true;
    throw Stop(stop);
  }
  if (platform::TtyModes::retaken()) {
    clearok(curscr, TRUE);
    shown_valid_ = false;
  }
}

void Terminal::screen_changed() {
  check_signals();
  if (gate_.due(clock_.now())) present();
}

void Terminal::draw_cell(int column, int row, const Cell& cell) {
  const Glyph& glyph = glyphs_[cell.ch];
  wchar_t text[2] = {glyph.character, L'\0'};
  const int foreground = cell.attr & 0x0F;
  const int background = (cell.attr >> 4) & 0x07;
  auto attributes = static_cast<attr_t>(glyph.attributes);
  short pair = 0;
  if ((cell.attr & 0x80) != 0) attributes |= A_BLINK;
  if (colours_) {
    pair = pair_number(foreground, background, sixteen_);
    if (!sixteen_ && (foreground & 8) != 0) attributes |= A_BOLD;
  } else if (foreground == 0 && background != 0) {
    attributes |= A_REVERSE;
  } else {
    if ((foreground & 8) != 0) attributes |= A_BOLD;
    if ((foreground & 7) == 1) attributes |= A_UNDERLINE;
    if (foreground == 0) text[0] = L' ';
  }
  cchar_t shown;
  setcchar(&shown, text, attributes, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &shown);
}

void Terminal::draw_too_small() {
  werase(stdscr);
  curs_set(0);
  std::string message = "velnor needs a terminal of at least 80 x 25 characters; this one is ";
  message += std::to_string(COLS);
  message += " x ";
  message += std::to_string(LINES);
  message += ". Please make it larger.";
  mvwaddstr(stdscr, 0, 0, message.c_str());
  wrefresh(stdscr);
  shown_valid_ = false;
}

void Terminal::present() {
  gate_.flushed(clock_.now());
  if (!fits()) {
    draw_too_small();
    return;
  }
  const auto& cells = screen_.cells();
  for (int row = 0; row < Screen::height; ++row)
    for (int column = 0; column < Screen::width; ++column) {
      const auto index = static_cast<std::size_t>(row * Screen::width + column);
      if (!shown_valid_ || cells[index] != shown_[index]) draw_cell(column, row, cells[index]);
    }
  shown_ = cells;
  shown_valid_ = true;
  if (screen_.bells() != bells_) {
    bells_ = screen_.bells();
    beep();
  }
  curs_set(screen_.cursor_visible() ? 1 : 0);
  wmove(stdscr, screen_.cursor_row(), screen_.cursor_column());
  wnoutrefresh(stdscr);
  doupdate();
}

Keystroke Terminal::next_keystroke() {
  for (;;) {
    if (!keys_.empty()) {
      const Keystroke key = keys_.front();
      keys_.pop_front();
      return key;
    }
    check_signals();
    present();
    std::vector<Keystroke> decoded;
    decoder_.idle(input_time(), decoded);
    // Inside a sequence the wait ends when the rest is overdue, so that a lone Escape
    // counts as the Escape key after the escape delay.
    int wait = 50;
    if (const auto deadline = decoder_.deadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - input_time());
      wait = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, wait));
    }
    wtimeout(stdscr, wait);
    const int input = wgetch(stdscr);
    // With SIGHUP ignored a terminal that went away would answer every wait at once, for
    // good: its end of input ends the run as a hang-up does.
    if (input == ERR && input_ended(STDIN_FILENO) && std::uncaught_exceptions() == 0)
      throw Stop(SIGHUP);
    if (input == KEY_RESIZE) {
      werase(stdscr);
      shown_valid_ = false;
    } else if (input >= 0 && input <= 0xFF) {
      decoder_.feed(static_cast<std::uint8_t>(input), input_time(), decoded);
    }
    // Keys typed at the size message are not meant for the program.
    if (fits()) keys_.insert(keys_.end(), decoded.begin(), decoded.end());
  }
}

}  // namespace velnor::console
