// SELECT DEVICE, SELECT PORT, LOAD BIN FILE, LOAD HEX FILE and WRITE BIN FILE.

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "image/hex.h"
#include "image/hex_file.h"
#include "platform/replace_file.h"
#include "velnor/velnor.h"

namespace velnor::app {

namespace {

// A menu cell of each device: its name, blank-filled to the cell's 15 characters.
const auto device_cells = [] {
  std::array<char[17], driver::device_table.size()> cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::snprintf(cells[i], sizeof cells[i], "%-15.*s",
                  static_cast<int>(driver::device_table[i].name.size()),
                  driver::device_table[i].name.data());
  }
  return cells;
}();
const char port_cells[][17] = {"LPT1:          ", "LPT2:          "};

constexpr const char* return_prompt = "\n\r\n\rPress any key to return to the main menu.";

// How the image file and velnor.cfg are replaced: the temporary hidden, so that the file
// picker never lists a half-made file; an existing file keeps its owner, where we may
// give it, and its mode.
constexpr platform::ReplaceOptions replace_whole{
    .hidden = true, .keep = platform::ReplaceOptions::Keep::mode_and_owner};

// What a loader made of the file picked: whether the image takes it, and what to say
// about it first.
struct Loaded {
  bool taken = false;
  std::string note;
};

// Throws FileError for a typed name that names no file at all; what stands at a name is
// the replacement's to judge.
void refuse_unwritable(const std::string& typed) {
  if (typed.empty()) throw FileError(ENOENT);
  if (typed.back() == '/') throw FileError(EISDIR);
}

}  // namespace

void Velnor::select_device() {
  const ui::Palette& p = kit_.palette();
  screen_.textattr(p.att8);
  kit_.setwindow(30, 12, 80, 25, 1, "Select device", p.att2);
  const int response =
      kit_.menu(0, static_cast<int>(device_cells.size()), static_cast<char>(p.att6),
                static_cast<char>(p.att3), device_cells.data());
  settings_.device = &driver::device_table[static_cast<std::size_t>(response)];
}

void Velnor::select_port() {
  const ui::Palette& p = kit_.palette();
  screen_.textattr(p.att8);
  kit_.setwindow(30, 12, 80, 25, 1, "Select printer port", p.att2);
  try {
    // Made before the user chooses, so that a folder that cannot take the file is found
    // before anything else happens; the old file stays until the new one is complete.
    platform::Replacement cfgfile(services_.config, replace_whole);
    const int response =
        kit_.menu(0, 2, static_cast<char>(p.att6), static_cast<char>(p.att3), port_cells);
    // The table comes with the board; one that could not be made at start-up is tried
    // again.
    make_board();
    const auto lpt = static_cast<platform::Lpt>(response);  // the cells are in port order
    const int base = base_of(lpt);
    if (base == 0) throw BoardError(platform::lpt_name(lpt) + " is not fitted on this machine.");
    const auto choice = static_cast<std::uint8_t>(platform::config_character(lpt));
    cfgfile.write(std::span(&choice, 1));
    // The port the board runs on already needs nothing but the file. Another one is
    // started before the file names it, so a port that cannot be opened leaves the old
    // file.
    const bool running = chip_ && programmer_->base() == base;
    if (!running) start_port(lpt);
    cfgfile.commit();
    settings_.presentport = lpt_labels[response];
  } catch (const FileError&) {
    screen_.cprintf("\nUnable to create configuration file!");
    screen_.cprintf("\nCheck disk space, press any key to continue.");
    kit_.keyboard().bioskey();
  } catch (const Error& refused) {
    report_reason(refused.what());
    kit_.keyboard().bioskey();
  }
}

// LOAD BIN FILE and LOAD HEX FILE: `load` reads the file picked into a copy of the image,
// which becomes the image only when the file was taken whole, so that a file refused part
// way leaves the image as it was. Returns to the menu at once after a load with nothing
// to say; otherwise the user reads what was said and presses a key.
template <typename Load>
void Velnor::load_file(const char* title, const char* pattern, Load&& load) {
  const ui::Palette& p = kit_.palette();
  screen_.textattr(p.att5);
  kit_.setwindow(20, 3, 78, 24, 2, title, p.att5);
  ui::DirectoryListing here;
  ui::Listing& listing = services_.listing != nullptr ? *services_.listing : here;
  if (const std::optional<std::string> name = ui::pickfile(kit_, listing, pattern)) {
    image::FileImage scratch = settings_.image;
    scratch.clear_data(static_cast<std::size_t>(settings_.device->size));
    const Loaded load_result = load(listing.path_of(*name), *name, scratch);
    if (load_result.taken) {
      settings_.image = std::move(scratch);
      settings_.loaded = 1;
      settings_.presentfile = *name;
      if (load_result.note.empty()) return;
      screen_.cprintf("\n\r%s.", load_result.note.c_str());
    }
  }
  screen_.cprintf("%s", return_prompt);
  kit_.keyboard().bioskey();
}

// The file picked for a load, through the opener quillet and ostrel use; or, said on the
// screen, why it cannot be read. Only a regular file is read, so that a pipe put in the
// file's place cannot hang the program.
std::unique_ptr<std::istream> Velnor::open_picked(const std::filesystem::path& path,
                                                  const std::string& name) {
  try {
    return image::open_for_reading(path.string(), {.regular_only = true, .pending_stop = {}});
  } catch (const FileError& refused) {
    cannot_read(name, refused);
    return nullptr;
  }
}

void Velnor::cannot_read(const std::string& name, const FileError& failed) {
  screen_.cprintf("\n\r%s cannot be read: %s.", ui::shown_name(name).c_str(), failed.what());
}

void Velnor::read_file() {
  load_file("Load a BIN into memory.", "*.bin",
            [&](const std::filesystem::path& path, const std::string& name,
                image::FileImage& scratch) -> Loaded {
              const std::unique_ptr<std::istream> rfile = open_picked(path, name);
              if (!rfile) return {};
              const auto wanted = static_cast<std::size_t>(settings_.device->size);
              std::vector<std::uint8_t> bytes(wanted);
              try {
                rfile->read(reinterpret_cast<char*>(bytes.data()),
                            static_cast<std::streamsize>(wanted));
              } catch (const FileError& failed) {
                cannot_read(name, failed);
                return {};
              }
              scratch.write(0, std::span(bytes).first(static_cast<std::size_t>(rfile->gcount())));
              // Bytes past the device's end are not in the image: said as a HEX load
              // says them, before anything is programmed.
              image::HexLoadReport report;
              std::error_code unknown;
              const std::uintmax_t size = std::filesystem::file_size(path, unknown);
              if (!unknown && size > wanted) report.dropped_at_device_end = size - wanted;
              return {true, image::load_warning(report, settings_.device->size, settings_.device->chip)};
            });
}

void Velnor::read_hex_file() {
  load_file("Load a HEX into memory.", "*.hex",
            [&](const std::filesystem::path& path, const std::string& name,
                image::FileImage& scratch) -> Loaded {
              const std::unique_ptr<std::istream> rfile = open_picked(path, name);
              if (!rfile) return {};
              image::HexLoadReport report;
              try {
                report = image::hex_to_bin(
                    scratch, *rfile,
                    {static_cast<std::size_t>(settings_.device->size),
                     static_cast<std::size_t>(driver::largest_size)});
              } catch (const image::FormatError& refused) {
                screen_.cprintf("\n\r");
                console_text(refused.what());
                return {};
              } catch (const FileError& failed) {
                cannot_read(name, failed);
                return {};
              }
              // The user has most likely chosen the wrong device or the wrong file: say so
              // before anything is programmed.
              if (report.data_bytes == 0) return {true, ui::shown_name(name) + " gives no data bytes"};
              return {true, image::load_warning(report, settings_.device->size, settings_.device->chip)};
            });
}

void Velnor::write_file() {
  const ui::Palette& p = kit_.palette();
  screen_.textattr(p.att3);
  kit_.setwindow(20, 3, 78, 24, 2, "WRITE A FILE", p.att3);
  screen_.clrscr();
  screen_.cprintf("\n\rWrite a file of code data that has already been");
  screen_.cprintf("\n\rloaded into memory with the READ CHIP function.");
  screen_.cprintf("\n\r\n\r\n\rEnter drive:path filename.ext:- ");
  std::array<char, ui::getstring_max + 1> name{};
  kit_.getstring(name);
  const std::string typed = name.data();
  bool written = false;
  try {
    refuse_unwritable(typed);
    // A link of that name is replaced, never written through; a device or a pipe is
    // refused rather than replaced by a plain file.
    platform::Replacement wfile(typed, replace_whole);
    try {
      wfile.write(settings_.device_bytes());
      wfile.commit();
      written = true;
    } catch (const FileError& failed) {
      screen_.cprintf("\n\rThe file could not be written: %s.", failed.what());
    }
  } catch (const FileError& refused) {
    screen_.cprintf("\n\rInvalid file name.\n\r%s.", refused.what());
  }
  if (written) {
    screen_.cprintf("\n\r\n\rContents of the Memory buffer transferred");
    screen_.cprintf("\n\rto file %s.", typed.c_str());
  }
  screen_.cprintf("\n\rPress any key to continue.");
  kit_.keyboard().bioskey();
}

}  // namespace velnor::app
