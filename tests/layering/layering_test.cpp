// The folders keep their layering: every include of the sources runs down the table of
// tests/layering/layers.h, never back up, and every folder that holds sources has a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/layering/layers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velnor::layering::Layer;

const Layer* layer_of(std::string_view folder) {
  for (const Layer& layer : velnor::layering::layers) {
    if (layer.folder == folder) return &layer;
  }
  return nullptr;
}

// `file` is what the include names, relative to the root, in the row's `folder`.
bool may_include(const Layer& layer, std::string_view folder, const fs::path& file) {
  if (layer.below == velnor::layering::anything || folder == layer.folder) return true;
  std::istringstream words{std::string(layer.below)};
  for (std::string word; words >> word;) {
    if (word == folder || word == file.generic_string()) return true;
  }
  return false;
}

bool is_source(const fs::path& file) {
  static const std::string_view extensions[] = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp"};
  return std::find(std::begin(extensions), std::end(extensions), file.extension().string()) !=
         std::end(extensions);
}

// Hidden folders and build trees (a CMakeCache.txt marks one) hold no sources of ours.
bool skipped(const fs::path& folder) {
  return folder.filename().string().starts_with('.') || fs::exists(folder / "CMakeCache.txt");
}

// The sources under `root`, relative to it, in order.
std::vector<fs::path> sources(const fs::path& root) {
  std::vector<fs::path> files;
  auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
  for (; it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      if (skipped(it->path())) it.disable_recursion_pending();
    } else if (it->is_regular_file() && is_source(it->path())) {
      files.push_back(it->path().lexically_relative(root));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The file an include names, relative to the root, found as the compiler finds it: a
// quoted name beside the including file first, then on the include path, which is the
// root. A name found in neither is a system header, outside the layers.
std::optional<fs::path> included_file(const fs::path& root, const fs::path& from, char quote,
                                      const std::string& name) {
  const fs::path beside = (from.parent_path() / name).lexically_normal();
  if (quote == '"' && fs::exists(root / beside)) return beside;
  if (fs::exists(root / name)) return fs::path(name).lexically_normal();
  return std::nullopt;
}

// The folder whose row a file keeps: the deepest of its folders that has one, else its
// top folder ("." for a file at the root).
std::string layer_folder(const fs::path& file) {
  if (std::next(file.begin()) == file.end()) return ".";
  std::string folder = file.begin()->string();
  std::string deepest = folder;
  for (auto part = std::next(file.begin()); std::next(part) != file.end(); ++part) {
    folder += '/';
    folder += part->string();
    if (layer_of(folder) != nullptr) deepest = folder;
  }
  return deepest;
}

bool in_fuzz_folder(const fs::path& file) {
  auto part = file.begin();
  return part != file.end() && ++part != file.end() && *part == velnor::layering::fuzz_folder &&
         std::next(part) != file.end();
}

// Every include that runs against the table, as "FILE:LINE: what", and every folder that
// has no row, as "FOLDER/: what".
std::vector<std::string> layering_faults(const fs::path& root) {
  static const std::regex include_line(R"(^\s*#\s*include\s*(["<])([^">]+)[">])");
  std::vector<std::string> faults;
  std::vector<std::string> unlisted;
  for (const fs::path& file : sources(root)) {
    const std::string folder = layer_folder(file);
    const Layer* layer = layer_of(folder);
    if (layer == nullptr) {
      if (std::find(unlisted.begin(), unlisted.end(), folder) == unlisted.end()) {
        unlisted.push_back(folder);
      }
      continue;
    }
    if (in_fuzz_folder(file)) continue;
    std::ifstream text(root / file);
    int number = 0;
    for (std::string line; std::getline(text, line);) {
      ++number;
      std::smatch include;
      if (!std::regex_search(line, include, include_line)) continue;
      const auto target = included_file(root, file, include[1].str()[0], include[2].str());
      if (!target || may_include(*layer, layer_folder(*target), *target)) continue;
      faults.push_back(file.string() + ":" + std::to_string(number) + ": includes \"" +
                       include[2].str() + "\", but " + folder + " may include " +
                       (layer->below.empty() ? "no other folder"
                                             : "only " + std::string(layer->below)));
    }
  }
  for (const std::string& folder : unlisted) {
    faults.push_back(folder + "/: holds sources but has no row in tests/layering/layers.h");
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Layering, TheSourceTreeKeepsItsLayers) {
  const char* source = std::getenv("VELNOR_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VELNOR_SOURCE_DIR names the source tree";
  ASSERT_TRUE(fs::exists(fs::path(source) / "platform")) << source << " is not the source tree";
  const std::vector<std::string> faults = layering_faults(source);
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

// A small tree with one of each: arrows down and sideways within a folder, an arrow up,
// one up through a relative path, one hidden in brackets, a fuzz target and a test that
// may use anything, a build tree, a folder without a row, rooms of one folder, and a front
// end that may include one file of a folder alone.
TEST(Layering, FindsEveryArrowUpAndEveryFolderWithoutARow) {
  const velnor::test_support::TempDir tree;
  const auto put = [&](const std::string& name, const std::string& text) {
    fs::create_directories((tree / name).parent_path());
    tree.write(name, text);
  };
  put("platform/clock.h", "#pragma once\n#include <vector>\n#include \"gtest/gtest.h\"\n");
  put("sim/chip.h", "#pragma once\n#include \"platform/clock.h\"\n");
  put("driver/bus.h", "#pragma once\n");
  put("driver/bus.cpp",
      "#include \"driver/bus.h\"\n#include \"bus.h\"\n#include \"platform/clock.h\"\n"
      "  #  include \"sim/chip.h\"\n");
  put("sim/chip.cpp", "#include \"chip.h\"\n#include \"../driver/bus.h\"\n");
  put("image/hex.cpp", "#include <driver/bus.h>\n");
  put("image/fuzz/seeds.cpp", "#include \"driver/bus.h\"\n#include \"sim/chip.h\"\n");
  put("tests/bus_test.cpp", "#include \"driver/bus.h\"\n#include \"sim/chip.h\"\n");
  put("build/dev/CMakeCache.txt", "");
  put("build/dev/generated.cpp", "#include \"sim/chip.h\"\n");
  put("widgets/knob.cpp", "#include \"platform/clock.h\"\n");
  put("widgets/knob.h", "#pragma once\n");
  // Rooms of one folder: an arrow down to a lower room, and one back up.
  put("commands/cli/words.h", "#pragma once\n#include \"commands/chip/steps.h\"\n");
  put("commands/chip/steps.h", "#pragma once\n#include \"commands/cli/words.h\"\n");
  put("driver/devices.h", "#pragma once\n");
  put("quillet/main.cpp", "#include \"driver/devices.h\"\n#include \"driver/bus.h\"\n");

  EXPECT_EQ(joined(layering_faults(tree.path())),
            joined({
                "commands/cli/words.h:2: includes \"commands/chip/steps.h\", but commands/cli "
                "may include only platform image driver console programmer",
                "driver/bus.cpp:4: includes \"sim/chip.h\", but driver may include only "
                "platform image",
                "image/hex.cpp:1: includes \"driver/bus.h\", but image may include only platform",
                "quillet/main.cpp:2: includes \"driver/bus.h\", but quillet may include only "
                "platform image driver/devices.h console programmer",
                "sim/chip.cpp:2: includes \"../driver/bus.h\", but sim may include only platform",
                "widgets/: holds sources but has no row in tests/layering/layers.h",
            }));
}

}  // namespace
