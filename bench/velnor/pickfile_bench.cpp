// How long the file picker takes from the call to its first page on a large folder, set
// against `find . -maxdepth 1 -type f -iname '*.hex' | sort` on the same folder in the
// same run.
//
//   pickfile_bench [files] [matching] [runs]
//
// The folder (100 000 empty files by default, 1 000 of them HEX files in mixed case) is
// made in the temporary directory and removed afterwards. Each figure is the median of
// the runs, after one run of each to warm the folder into the cache.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "console/keyboard.h"
#include "console/screen.h"
#include "velnor/kit.h"
#include "velnor/pickfile.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned arg(int argc, char** argv, int i, unsigned fallback) {
  return argc > i ? static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)) : fallback;
}

bool make_folder(const std::filesystem::path& folder, unsigned files, unsigned matching) {
  const unsigned step = matching == 0 ? files + 1 : std::max(1u, files / matching);
  unsigned made_matching = 0;
  for (unsigned i = 0; i < files; ++i) {
    char name[64];
    const bool hex = i % step == 0 && made_matching < matching;
    if (hex) ++made_matching;
    std::snprintf(name, sizeof name,
                  hex ? (i % 3 == 0 ? "FW%06u.HEX" : "fw%06u.hex") : "data%06u.bin", i);
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    ::close(fd);
  }
  return true;
}

double picker_seconds(const std::filesystem::path& folder) {
  velnor::console::Screen screen;
  velnor::console::ScriptedKeyboard keys("\r");
  velnor::ui::Kit kit(screen, keys);
  kit.determinevideo();
  screen.textattr(kit.palette().att5);
  kit.setwindow(20, 3, 78, 24, 2, "Load a HEX into memory.", kit.palette().att5);
  velnor::ui::DirectoryListing listing(folder);
  const auto t0 = Clock::now();
  const auto chosen = velnor::ui::pickfile(kit, listing, "*.hex");
  const auto t1 = Clock::now();
  if (!chosen) std::fprintf(stderr, "pickfile_bench: the picker found nothing\n");
  return std::chrono::duration<double>(t1 - t0).count();
}

double find_seconds(const std::filesystem::path& folder) {
  const std::string command =
      "cd '" + folder.string() + "' && find . -maxdepth 1 -type f -iname '*.hex' | sort";
  const auto t0 = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char buffer[65536];
  while (std::fread(buffer, 1, sizeof buffer, pipe) > 0) {
  }
  ::pclose(pipe);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned files = arg(argc, argv, 1, 100000);
  const unsigned matching = arg(argc, argv, 2, 1000);
  const unsigned runs = std::max(1u, arg(argc, argv, 3, 7));

  std::string pattern = (std::filesystem::temp_directory_path() / "pickfile-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("pickfile_bench: mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  int status = 0;
  if (!make_folder(folder, files, matching)) {
    std::perror("pickfile_bench: making the folder");
    status = 1;
  } else {
    picker_seconds(folder);
    find_seconds(folder);
    std::vector<double> picker, find;
    for (unsigned r = 0; r < runs; ++r) {
      picker.push_back(picker_seconds(folder));
      find.push_back(find_seconds(folder));
    }
    const double p = median(picker);
    const double f = median(find);
    std::printf("folder: %u files, %u matching '*.hex'; median of %u runs\n", files, matching,
                runs);
    std::printf("pickfile, call to first page: %8.2f ms\n", p * 1e3);
    std::printf("find -iname '*.hex' | sort:   %8.2f ms\n", f * 1e3);
    std::printf("ratio picker / find:          %8.2f (target <= 2)\n", f > 0 ? p / f : 0.0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}
