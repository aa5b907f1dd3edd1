#pragma once
// The simulated boards of a run that other programs follow: a tray of erased 2051s for
// each board, and the image every chip takes.
#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/commands/command_run.h"

namespace velnor::commands::testing::trays {

// 1 KB with no FF, so that every byte is programmed: it fits every chip.
inline std::string image(unsigned seed = 1) {
  std::string bytes(1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + seed * 31) % 0xFF);
  return bytes;
}

// The folder a port's board takes its chips from: "tray" for a run on one board, else
// "tray/1", "tray/2", "tray/parport2" for --port 1, 2, /dev/parport2.
inline std::string tray_of(const std::vector<std::string>& ports, const std::string& port) {
  if (ports.size() == 1) return "tray";
  return "tray/" + (port.starts_with("/dev/") ? port.substr(5) : port);
}

// `chips` erased 2051s for each board of `ports` ("01", "02" ...), image.bin, and the
// options of a run on them with the virtual clock.
inline RunOptions prepare(const TempDir& dir, const std::vector<std::string>& ports, int chips) {
  std::filesystem::create_directories(dir / "tray");
  for (const std::string& port : ports) {
    const std::string tray = tray_of(ports, port);
    std::filesystem::create_directories(dir / tray);
    for (int i = 1; i <= chips; ++i) {
      std::string name = i < 10 ? "0" : "";
      name += std::to_string(i);
      sim::save_state(dir / (tray + "/" + name), sim::ChipType::at89c2051,
                      sim::erased_contents(sim::ChipType::at89c2051));
    }
  }
  dir.write("image.bin", image());
  RunOptions options;
  options.board = "sim:clock=virtual,tray=tray";
  return options;
}

}  // namespace velnor::commands::testing::trays
