/*
 * Builds the list of chips for a tray run from a folder: the names are gathered and sorted, then
 * each file is checked against those before it and read for its chip type. The first fault found
 * ends the load with BoardError, so a caller gets the full list or none.
 */
#include "sim/tray.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <string>
#include <system_error>

#include "platform/error.h"
#include "platform/escaped_name.h"
#include "sim/state_file.h"

namespace velnor::sim {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& folder, const std::string& why) {
  throw BoardError("the simulator's tray " + platform::escaped_path(folder) + " " + why);
}

bool left_out(const std::string& name) {
  return name.starts_with(".") || (name.size() > 5 && name.ends_with(".lock"));
}

}  // namespace

ChipDefect defect_from_name(const std::filesystem::path& file) {
  // Only the last extension counts, and case matters: 01.busy gives busy, while 01.busy.bin and
  // 01.BUSY give none.
  const std::string extension = file.extension().string();
  if (extension == ".busy") return ChipDefect::busy;
  if (extension == ".noprog") return ChipDefect::noprog;
  return ChipDefect::none;
}

std::vector<TrayChip> load_tray(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    refuse(folder, "cannot be listed (" + error.message() +
                       "); tray=DIR names a folder of chip state files");
  }
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!left_out(name)) names.push_back(name);
  }
  // A directory is listed in no set order, so the sort is what fixes the order of the chips; by
  // bytes, 10 comes before 2.
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    refuse(folder, "holds no chip: put a state file in it for each chip (any run with "
                   "state=" + platform::escaped_path(folder / "01") + " makes one)");
  }
  std::vector<TrayChip> chips;
  // Two names of one file (a link, a hard link) would be one chip put in twice.
  std::vector<std::pair<struct stat, std::string>> seen;
  for (const std::string& name : names) {
    const std::filesystem::path file = folder / name;
    struct stat info {};
    // stat follows links, so a link and its target show the same device and inode. A name it fails
    // on, such as a dangling link, is not refused here but left to read_held_state below.
    if (::stat(file.c_str(), &info) == 0) {
      for (const auto& [earlier, earlier_name] : seen) {
        if (earlier.st_dev == info.st_dev && earlier.st_ino == info.st_ino) {
          refuse(folder, "holds " + platform::escaped_path(name) + " and " +
                             platform::escaped_path(earlier_name) +
                             ", which are one file by two names: a tray holds each chip "
                             "once; remove one of them");
        }
      }
      seen.emplace_back(info, name);
    }
    const StateRead read = read_held_state(file);
    if (!read.fault.empty() || read.missing) {
      refuse(folder, "holds " + platform::escaped_path(name) + ", which " + (read.missing ? "is gone" : read.fault) +
                         ": a tray holds chip state files only; move it out of the folder");
    }
    // The contents just read are dropped; only the type is kept.
    chips.push_back({file, read.type, defect_from_name(file)});
  }
  return chips;
}

}  // namespace velnor::sim
