// SELECT DEVICE, SELECT PORT and the three file screens on the screen model with scripted
// keys, in a scratch folder of their own; SELECT PORT on the simulated board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/board.h"
#include "sim/sim_board.h"
#include "tests/support/forwarding_board.h"
#include "tests/support/image_pattern.h"
#include "tests/support/temp_dir.h"
#include "tests/velnor/settings_probe.h"
#include "velnor/velnor.h"

namespace velnor::app {
namespace {

namespace fs = std::filesystem;
using console::Screen;
using console::ScriptedKeyboard;
namespace scan = console::scan;
using testing::settings;

// The simulated board seen through a log of every port write, with a port that the
// test may hide from the table.
class WatchedBoard final : public test_support::ForwardingBoard {
 public:
  // With fitted everything passes through; not_fitted takes LPT2 out of the table; busy leaves it
  // there but makes open() fail.
  enum class Lpt2 { fitted, not_fitted, busy };
  // The log is kept by reference, so the vector has to outlive the board.
  WatchedBoard(std::unique_ptr<platform::Board> inner, std::vector<std::string>& log, Lpt2 lpt2)
      : ForwardingBoard(std::move(inner)), log_(log), lpt2_(lpt2) {}
  platform::PortTable port_table() override {
    platform::PortTable table = ForwardingBoard::port_table();
    // Base 0 is how the table says that a port is absent; index 1 is LPT2.
    if (lpt2_ == Lpt2::not_fitted) table.base[1] = 0;
    return table;
  }
  platform::PortIo& open(platform::Lpt lpt) override {
    // Thrown before the inner board is touched, so a busy port leaves no open line in the log.
    if (lpt == platform::Lpt::lpt2 && lpt2_ == Lpt2::busy)
      throw BoardError("LPT2 is in use by another program: close it and try again.");
    platform::PortIo& io = ForwardingBoard::open(lpt);
    // Logged once the inner open has succeeded. lpt_number() counts from 0, so LPT2 becomes "open
    // 2".
    log_.push_back("open " + std::to_string(platform::lpt_number(lpt) + 1));
    return io;
  }
  void outb(std::uint16_t address, std::uint8_t value) override {
    char line[32];
    std::snprintf(line, sizeof line, "outb %04X %02X", address, value);
    // Noted before the write is passed on, in the form "outb 0278 99" that the tests compare.
    log_.emplace_back(line);
    ForwardingBoard::outb(address, value);
  }

 private:
  std::vector<std::string>& log_;
  Lpt2 lpt2_;
};

// Lowers the file size limit for one test, so that a write fails as on a full disk.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, test output sent to a file included, so an instance
  // should live just around the call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with EFBIG, "File too large".
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    // Just the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // Restored after the limit, so there is no moment in which the low limit meets the default,
    // fatal handling.
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

class Screens : public ::testing::Test {
 protected:
  void SetUp() override { make(); }

  using Lpt2 = WatchedBoard::Lpt2;
  // Replaces the program with a fresh one; a test calls it again for another state of LPT2 or
  // another configuration path. The screen, the keys, trace and boards_made carry over.
  void make(Lpt2 lpt2 = Lpt2::fitted, fs::path config = {}) {
    // The old program and its board go first, so that two boards do not share the chip's state
    // file.
    program.reset();
    Services services;
    services.config = config.empty() ? folder / "velnor.cfg" : config;
    services.listing = &listing;
    // Run when the program asks for a board, after make() has returned, so lpt2 is captured by
    // value. The count lets a test show that no board was asked for.
    services.make_board = [this, lpt2]() -> std::unique_ptr<platform::Board> {
      ++boards_made;
      auto board = std::make_unique<sim::SimBoard>(
          sim::parse_options("chip=2051,clock=virtual,state=" + (folder / "chip.state").string()),
          board_lines);
      // Taken before ownership moves into WatchedBoard; the pointer is good as long as that board
      // lives.
      simulated = board.get();
      return std::make_unique<WatchedBoard>(std::move(board), trace, lpt2);
    };
    program = std::make_unique<Velnor>(screen, keys, std::move(services));
    program->kit().determinevideo();
  }

  // Whether the text stands in the interior of the file screens' or the settings
  // screens' window, read row after row, so that a line the window wrapped still counts.
  bool shows(const std::string& text) const {
    for (const auto& [left, width] : {std::pair{20, 57}, std::pair{30, 49}}) {
      std::string joined;
      for (int row = 0; row < Screen::height; ++row)
        joined += screen.row_text(row).substr(static_cast<std::size_t>(left),
                                              static_cast<std::size_t>(width));
      if (joined.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Every name in the folder, the test's own files included.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    // The simulated chip's state file and its lock come and go with the board.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind("chip.state", 0) != 0)
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::uint8_t> first(std::size_t n) const {
    return settings(*program).image.device_bytes(n);
  }
  // The image as the corner table reads and sets it.
  std::uint8_t image_byte(std::size_t address) const { return settings(*program).image.at(address); }
  void fill_image(std::uint8_t value) { settings(*program).image.fill(0, image::address_space, value); }
  std::string file_text(const fs::path& path) const { return test_support::read_file(path); }

  // Declared first and so destroyed last: folder refers into it, and the simulated board keeps the
  // chip's state file there.
  test_support::TempDir scratch;
  const fs::path& folder = scratch.path();
  ui::DirectoryListing listing{folder};
  std::ostringstream board_lines;
  std::vector<std::string> trace;
  int boards_made = 0;
  sim::SimBoard* simulated = nullptr;
  Screen screen;
  ScriptedKeyboard keys;
  // Declared last and so destroyed first, while the screen, keys, listing and trace it was given
  // still exist.
  std::unique_ptr<Velnor> program;
};

// --- SELECT DEVICE ---------------------------------------------------------------------

TEST_F(Screens, SelectDeviceSetsTheSizeAndLeavesTheImage) {
  struct Case {
    int downs;
    const char* name;
    int size;
  };
  for (const Case& c : {Case{0, "1051", 1024}, Case{1, "2051", 2048}, Case{2, "4051", 4096}}) {
    settings(*program).device = &driver::device_table[2];  // the bar starts on 1051 all the same
    settings(*program).image.set(3000, 0x5A);
    for (int i = 0; i < c.downs; ++i) keys.press(scan::DOWN);
    keys.type("\r");
    program->select_device();
    EXPECT_EQ(settings(*program).device->name, c.name);
    EXPECT_EQ(settings(*program).device->size, c.size);
    EXPECT_EQ(settings(*program).image.at(3000), 0x5A);
    EXPECT_EQ(settings(*program).loaded, 0);
    EXPECT_TRUE(keys.empty()) << "no key wait after the choice";
  }
  EXPECT_TRUE(shows("Select device"));
  EXPECT_EQ(boards_made, 0);
}

// --- LOAD BIN FILE ---------------------------------------------------------------------

TEST_F(Screens, LoadBinFillsFromZeroAndLeavesTheRestErased) {
  struct Case {
    std::size_t file_size;
    std::size_t read;
  };
  for (const Case& c : {Case{100, 100}, Case{5000, 2048}, Case{0, 0}, Case{2048, 2048}}) {
    const std::vector<std::uint8_t> bytes = test_support::pattern_bytes(c.file_size, 3);
    scratch.write("image.bin", std::string(bytes.begin(), bytes.end()));
    settings(*program).image.fill(0, image::address_space, 0x11);
    screen = Screen{};
    const bool longer = c.file_size > 2048;
    keys.type(longer ? "\rk" : "\r");  // a warning is read before the key that returns
    program->read_file();
    EXPECT_EQ(shows("Warning: 2952 data bytes lie at or above 2048, the size of the "
                    "AT89C2051: they are not programmed."),
              longer)
        << c.file_size;
    std::vector<std::uint8_t> expected(bytes.begin(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(c.read));
    expected.resize(2048, 0xFF);
    EXPECT_EQ(first(2048), expected) << c.file_size;
    EXPECT_EQ(settings(*program).image.at(2048), 0x11) << "beyond byte_count untouched";
    EXPECT_EQ(settings(*program).loaded, 1);
    EXPECT_EQ(settings(*program).presentfile, "image.bin");
    EXPECT_TRUE(keys.empty()) << "no key wait after a quiet load";
  }
}

TEST_F(Screens, LoadWithNothingToLoadChangesNothing) {
  scratch.write("other.txt", "x");
  for (const bool hex : {false, true}) {
    screen = Screen{};
    keys.type("k");
    hex ? program->read_hex_file() : program->read_file();
    EXPECT_TRUE(shows(hex ? "No  *.hex   files on the disk" : "No  *.bin   files on the disk"));
    EXPECT_TRUE(shows("Press any key to return to the main menu."));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(settings(*program).presentfile, "NOTHING");
    EXPECT_EQ(settings(*program).loaded, 0);
  }
}

// A file offered that cannot be read, by either loader: the system's reason is shown, no
// pipe is waited on, and the image stays as it was.
TEST_F(Screens, LoadOfAnUnreadableFileSaysWhyAndKeepsTheImage) {
  // A listing that offers one name, whatever is there by that name.
  struct Offer final : ui::Listing {
    Offer(fs::path at, std::string offered) : folder(std::move(at)), name(std::move(offered)) {}
    std::vector<std::string> names(std::string_view) override { return {name}; }
    fs::path path_of(const std::string& n) override { return folder / n; }
    fs::path folder;
    std::string name;
  };
  struct Case {
    const char* what;
    void (*make)(const fs::path& file);
    const char* reason;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "Is a directory"},
      {"a pipe", [](const fs::path& f) { ::mkfifo(f.c_str(), 0644); }, "It is a FIFO, not a regular file"},
      {"gone", [](const fs::path&) {}, "No such file or directory"},
      {"not readable", [](const fs::path& f) { ::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0)); },
       "Permission denied"},
  };
  for (const bool hex : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(hex ? "HEX, " : "BIN, ") + c.what);
      if (std::string(c.reason) == "Permission denied" && ::geteuid() == 0) continue;
      const std::string name = hex ? "sub.hex" : "sub.bin";
      c.make(folder / name);
      Offer offer(folder, name);
      Services services;
      services.listing = &offer;
      screen = Screen{};
      Velnor velnor(screen, keys, std::move(services));
      velnor.kit().determinevideo();
      settings(velnor).image.fill(0, image::address_space, 0x22);
      keys.type("\rk");
      hex ? velnor.read_hex_file() : velnor.read_file();
      EXPECT_TRUE(shows(name + " cannot be read: " + c.reason + "."));
      EXPECT_TRUE(shows("Press any key to return to the main menu."));
      EXPECT_TRUE(keys.empty());
      EXPECT_EQ(settings(velnor).image.at(0), 0x22);
      EXPECT_EQ(settings(velnor).loaded, 0);
      EXPECT_EQ(settings(velnor).presentfile, "NOTHING");
      fs::remove(folder / name);
    }
  }
}

// --- LOAD HEX FILE ---------------------------------------------------------------------

TEST_F(Screens, LoadHexThroughThePicker) {
  scratch.write("a.hex", ":00000001FF\n");
  scratch.write("Blink.HEX", ":0400000012345678E8\n:00000001FF\n");
  settings(*program).image.fill(0, image::address_space, 0x33);
  keys.press(scan::RIGHT).type("\r");
  program->read_hex_file();
  EXPECT_EQ(settings(*program).presentfile, "Blink.HEX");
  EXPECT_EQ(settings(*program).loaded, 1);
  EXPECT_EQ(first(5), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0xFF}));
  EXPECT_EQ(settings(*program).image.at(2047), 0xFF);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(shows("Load a HEX into memory."));
}

TEST_F(Screens, RefusedHexKeepsTheImage) {
  for (const char* text : {":0400000012X45678E4\n:00000001FF\n", ":0400000012345678E8\n"}) {
    screen = Screen{};
    scratch.write("bad.hex", text);
    settings(*program).image.fill(0, image::address_space, 0x44);
    keys.type("\rk");
    program->read_hex_file();
    EXPECT_TRUE(shows("Line ")) << text;
    EXPECT_TRUE(shows("Press any key to return to the main menu."));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(settings(*program).image.at(0), 0x44);
    EXPECT_EQ(settings(*program).loaded, 0);
    EXPECT_EQ(settings(*program).presentfile, "NOTHING");
  }
}

TEST_F(Screens, HexBeyondTheDeviceOrPastFFFFOrWithNoDataIsNamed) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {":020800000102F3\n:00000001FF\n", "2 data bytes lie at or above 2048"},
      {":04FFFE0001020304F5\n:00000001FF\n", "2 data bytes run past address FFFF"},
      // Taken as specified, an erased image, but not without a word.
      {":00000001FF\n", "wide.hex gives no data bytes."},
  };
  for (const Case& c : cases) {
    screen = Screen{};
    scratch.write("wide.hex", c.text);
    keys.type("\rk");
    program->read_hex_file();
    EXPECT_TRUE(shows(c.warning)) << screen.dump_text();
    EXPECT_TRUE(shows("Press any key to return to the main menu."));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(settings(*program).loaded, 1);
    EXPECT_EQ(settings(*program).presentfile, "wide.hex");
  }
}

// What the chip gets decides these corners of the image, so they hold across every load:
// the buffer starts at 00; a HEX load fills 00 below the end of the data and FF from
// there to the device's end; data at or above the device's size is kept, up to 4 KB, for
// a larger device chosen later; the rest of a record running past the device's end is
// dropped; WRITE BIN writes the device's bytes. `old` stands where nothing touched.
TEST_F(Screens, ImageCornersThatDecideWhatTheChipGets) {
  struct Probe {
    std::size_t address;
    std::uint8_t value;
  };
  struct Case {
    const char* name;
    int device;                // index in the device table while loading
    std::uint8_t old;          // every byte before the load; 0 for a fresh program
    const char* hex;           // null: no load
    int device_after;          // selected before WRITE BIN; -1 keeps `device`
    std::vector<Probe> image;  // image bytes after everything
    std::size_t written;       // WRITE BIN's length
  };
  const Case cases[] = {
      {"fresh buffer reads 00 and is written so", 1, 0x00, nullptr, -1,
       {{0, 0x00}, {2047, 0x00}, {2048, 0x00}, {4095, 0x00}}, 2048},
      {"fill: 00 below the data's end, FF from it to the device's end, rest untouched", 0,
       0x5A, ":02001000AABB89\n:00000001FF\n", -1,
       {{0x0F, 0x00}, {0x10, 0xAA}, {0x11, 0xBB}, {0x12, 0xFF}, {0x3FF, 0xFF}, {0x400, 0x5A},
        {4095, 0x5A}},
       1024},
      {"data at the device's size is kept for a larger device, above 4 KB dropped", 1, 0x5A,
       ":02080000C1C273\n:01100000D11E\n:00000001FF\n", 2,
       {{0, 0x00}, {0x7FF, 0x00}, {0x800, 0xC1}, {0x801, 0xC2}, {0x802, 0x5A}, {4095, 0x5A}},
       4096},
      {"a record running past the device's end loses its rest; one starting there is kept",
       0, 0x5A, ":0403FE001122334451\n:02040200E1E235\n:00000001FF\n", 2,
       {{0x3FD, 0x00}, {0x3FE, 0x11}, {0x3FF, 0x22}, {0x400, 0x5A}, {0x401, 0x5A},
        {0x402, 0xE1}, {0x403, 0xE2}, {0x404, 0x5A}},
       4096},
      {"a smaller device afterwards writes only its own bytes", 2, 0x5A,
       ":02000000A1A2BB\n:00000001FF\n", 0, {{0, 0xA1}, {1, 0xA2}, {2, 0xFF}, {4095, 0xFF}},
       1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    settings(*program).device = &driver::device_table[static_cast<std::size_t>(c.device)];
    if (c.old != 0) fill_image(c.old);
    if (c.hex != nullptr) {
      scratch.write("corner.hex", c.hex);
      // A load with a warning waits for a key before it returns.
      keys.type("\rk");
      program->read_hex_file();
      keys = ScriptedKeyboard{};
    }
    if (c.device_after >= 0) {
      settings(*program).device = &driver::device_table[static_cast<std::size_t>(c.device_after)];
    }
    for (const Probe& probe : c.image)
      EXPECT_EQ(image_byte(probe.address), probe.value) << "at " << probe.address;
    const fs::path out = folder / "corner.bin";
    keys.type(out.string() + "\rk");
    program->write_file();
    const std::string written = file_text(out);
    ASSERT_EQ(written.size(), c.written);
    for (const Probe& probe : c.image) {
      if (probe.address < written.size()) {
        EXPECT_EQ(static_cast<std::uint8_t>(written[probe.address]), probe.value)
            << "written at " << probe.address;
      }
    }
    fs::remove(folder / "corner.hex");
  }
}

// --- WRITE BIN FILE --------------------------------------------------------------------

TEST_F(Screens, WriteBinWritesTheImageWhole) {
  // Nothing loaded yet: the image's present contents, byte_count zero bytes.
  const std::string target = (folder / "out.bin").string();
  keys.type(target + "\rk");
  program->write_file();
  EXPECT_EQ(file_text(target), std::string(2048, '\0'));
  EXPECT_TRUE(shows("Contents of the Memory buffer transferred"));
  EXPECT_TRUE(shows("Press any key to continue."));
  EXPECT_TRUE(keys.empty());

  // Over an existing file: the device's bytes, and the file keeps its permissions.
  settings(*program).device = &driver::device_table[0];
  settings(*program).image.fill(0, image::address_space, 0xA5);
  ::chmod(target.c_str(), 0640);
  keys.type(target + "\rk");
  program->write_file();
  EXPECT_EQ(file_text(target), std::string(1024, '\xA5'));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A link of that name is replaced itself, never written through: what it points to
  // stays as it was.
  settings(*program).image.fill(0, image::address_space, 0x5A);
  fs::create_symlink("out.bin", folder / "link.bin");
  keys.type((folder / "link.bin").string() + "\rk");
  program->write_file();
  EXPECT_FALSE(fs::is_symlink(folder / "link.bin"));
  EXPECT_EQ(file_text(folder / "link.bin"), std::string(1024, '\x5A'));
  EXPECT_EQ(file_text(target), std::string(1024, '\xA5'));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"link.bin", "out.bin"}));
}

TEST_F(Screens, WriteBinRefusesNamesThatCannotBeCreated) {
  fs::create_directory(folder / "sub");
  ASSERT_EQ(::mkfifo((folder / "pipe.bin").c_str(), 0644), 0);
  // Made read-only, a file is not replaced, by root neither, as rm would ask first.
  scratch.write("kept.bin", "old");
  ::chmod((folder / "kept.bin").c_str(), 0444);
  struct Case {
    std::string typed;
    const char* reason;
  };
  const Case cases[] = {
      {"", "No such file or directory."},
      {(folder / "missing" / "x.bin").string(), "No such file or directory."},
      {(folder / "sub").string(), "Is a directory."},
      {(folder / "new.bin/").string(), "Is a directory."},
      {(folder / "kept.bin").string(), "Permission denied."},
      // Replaced by a plain file, a pipe or a device would stop working.
      {(folder / "pipe.bin").string(), "It is a FIFO, not a regular file."},
      {"/dev/null", "It is a device, not a regular file."},
  };
  for (const Case& c : cases) {
    screen = Screen{};
    keys.type(c.typed + "\rk");
    program->write_file();
    // The two lines start at the window's left edge, one below the other.
    const std::string text = screen.dump_text();
    const std::size_t at = text.find("Invalid file name.");
    ASSERT_NE(at, std::string::npos) << c.typed;
    EXPECT_EQ(text.find(c.reason), at + 81) << c.typed << "\n" << text;
    EXPECT_FALSE(shows("transferred"));
    EXPECT_TRUE(shows("Press any key to continue."));
    EXPECT_TRUE(keys.empty());
  }
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"kept.bin", "pipe.bin", "sub"}));
  EXPECT_EQ(scratch.read("kept.bin"), "old");
}

TEST_F(Screens, WriteBinOnAFullDiskLeavesNoFileAndTheOldOneWhole) {
  scratch.write("old.bin", "old contents");
  for (const char* name : {"new.bin", "old.bin"}) {
    screen = Screen{};
    keys.type((folder / name).string() + "\rk");
    {
      // 1000 bytes is less than the image's 2048, so the write cannot complete. The block ends the
      // limit before the checks run.
      const FileSizeLimit full(1000);
      program->write_file();
    }
    EXPECT_TRUE(shows("The file could not be written: File too large.")) << screen.dump_text();
    EXPECT_FALSE(shows("transferred"));
    EXPECT_TRUE(keys.empty());
  }
  EXPECT_EQ(folder_names(), std::vector<std::string>{"old.bin"});
  // A writer that truncated the old file before writing would have lost these contents.
  EXPECT_EQ(scratch.read("old.bin"), "old contents");
}

// --- SELECT PORT -----------------------------------------------------------------------

TEST_F(Screens, SelectPortStartsTheBoardOnTheChosenPort) {
  keys.press(scan::DOWN).type("\rkk");
  program->select_port();
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(scratch.read("velnor.cfg"), "2");
  EXPECT_EQ(settings(*program).presentport, "LPT2: ");
  ASSERT_NE(program->driver(), nullptr);
  EXPECT_EQ(program->port(), 0x278);
  EXPECT_TRUE(program->board_started());
  EXPECT_TRUE(shows("Turn the power on. Press any key."));
  // The ECR to byte mode, the 8255's mode word, the reset control word, on LPT2.
  const std::vector<std::string> started = trace;
  ASSERT_GE(started.size(), 4u);
  EXPECT_EQ(started[0], "open 2");
  EXPECT_EQ(started[1], "outb 067A 30");
  EXPECT_EQ(started[2], "outb 0278 99");
  EXPECT_NE(std::find(started.begin(), started.end(), "outb 0278 BE"), started.end());
  // The 8255 in its standing mode, the chip at rest after the reset, no protocol fault.
  ASSERT_NE(simulated, nullptr);
  EXPECT_EQ(simulated->ppi().mode(), driver::PPI_MODE_READ);
  EXPECT_EQ(simulated->ppi().latch(sim::Ppi::PORT_B), driver::CTRL_READ_SIGNATURE);
  EXPECT_TRUE(simulated->faults().empty());

  // The running port again: only the file is written.
  scratch.write("velnor.cfg", "1");
  keys.press(scan::DOWN).type("\r");
  program->select_port();
  EXPECT_TRUE(keys.empty()) << "no power prompts";
  EXPECT_EQ(scratch.read("velnor.cfg"), "2");
  EXPECT_EQ(trace, started);

  // LPT1: the chip is released on LPT2 before LPT1 is started.
  keys.type("\rkk");
  program->select_port();
  EXPECT_EQ(scratch.read("velnor.cfg"), "1");
  EXPECT_EQ(settings(*program).presentport, "LPT1: ");
  EXPECT_EQ(program->port(), 0x378);
  const std::vector<std::string> after(trace.begin() + static_cast<std::ptrdiff_t>(started.size()),
                                       trace.end());
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0], "outb 0278 80");
  const auto opened = std::find(after.begin(), after.end(), "open 1");
  ASSERT_NE(opened, after.end());
  EXPECT_EQ(*(opened + 1), "outb 077A 30");
  EXPECT_EQ(*(opened + 2), "outb 0378 99");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"velnor.cfg"});
}

TEST_F(Screens, SelectPortRefusesAPortThatIsNotFitted) {
  make(Lpt2::not_fitted);
  scratch.write("velnor.cfg", "1");
  keys.press(scan::DOWN).type("\rk");
  program->select_port();
  EXPECT_TRUE(shows("LPT2 is not fitted on this machine."));
  EXPECT_TRUE(shows("Press any key to continue."));
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(scratch.read("velnor.cfg"), "1");
  EXPECT_EQ(settings(*program).presentport, "LPT1: ");
  EXPECT_FALSE(program->board_started());
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                          [](const std::string& line) { return line.rfind("outb", 0) == 0; }),
            0);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"velnor.cfg"});
}

TEST_F(Screens, SelectPortOfAPortThatWillNotOpenKeepsTheOldFile) {
  make(Lpt2::busy);
  scratch.write("velnor.cfg", "1");
  keys.press(scan::DOWN).type("\rk");
  program->select_port();
  EXPECT_TRUE(shows("LPT2 is in use by another program: close it and try again."));
  EXPECT_TRUE(shows("Press any key to continue."));
  EXPECT_TRUE(keys.empty()) << "no power prompts";
  EXPECT_EQ(scratch.read("velnor.cfg"), "1");
  EXPECT_EQ(settings(*program).presentport, "LPT1: ");
  EXPECT_EQ(program->port(), 0);
  EXPECT_FALSE(program->board_started());
  EXPECT_EQ(folder_names(), std::vector<std::string>{"velnor.cfg"});
}

TEST_F(Screens, SelectPortThatCannotWriteTheFileChangesNothing) {
  const auto expect_refused = [&](const char* what) {
    // The second line begins where the first ended, a row lower, and wraps.
    EXPECT_TRUE(shows("Unable to create configuration file!")) << what << screen.dump_text();
    EXPECT_TRUE(shows("Check disk space, press any key to continue.")) << what;
    EXPECT_TRUE(keys.empty()) << what;
    EXPECT_EQ(settings(*program).presentport, "LPT1: ") << what;
  };
  // The folder is not there: nothing is asked.
  make(Lpt2::fitted, folder / "missing" / "velnor.cfg");
  keys.type("k");
  program->select_port();
  expect_refused("missing folder");
  EXPECT_FALSE(shows("LPT1:          "));
  EXPECT_EQ(boards_made, 0);

  // The write fails (a full disk): the old file stays, no board is started.
  make();
  scratch.write("velnor.cfg", "2");
  screen = Screen{};
  keys.type("\rk");
  {
    const FileSizeLimit full(0);
    program->select_port();
  }
  expect_refused("full disk");
  EXPECT_EQ(scratch.read("velnor.cfg"), "2");
  EXPECT_FALSE(program->board_started());

  // The rename fails (a folder in the file's place): it stays, and no temporary file.
  fs::remove(folder / "velnor.cfg");
  fs::create_directories(folder / "velnor.cfg" / "kept");
  screen = Screen{};
  keys.type("\rkkk");
  program->select_port();
  EXPECT_TRUE(shows("Unable to create configuration file!"));
  EXPECT_TRUE(fs::is_directory(folder / "velnor.cfg" / "kept"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"velnor.cfg"});
}

}  // namespace
}  // namespace velnor::app
