// The real program as a process in a scratch directory: exit status and files on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class OstrelProcess : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { scratch.write(name, text); }
  std::string read(const std::string& name) { return scratch.read(name); }

  // Runs ostrel in the scratch directory; returns its exit status, output in `out`.
  int ostrel(const std::string& arguments) {
    const std::string command = "cd '" + dir.string() + "' && '" OSTREL_PROGRAM "' " + arguments;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    out.clear();
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  velnor::test_support::TempDir scratch;
  const fs::path& dir = scratch.path();
  std::string out;
};

const std::string WORKED_HEX =
    ":03000000020010EB\r\n:050010007590AA80FEBE\r\n:02000800fe00f8\r\n:00000001FF\r\n";

TEST_F(OstrelProcess, ConvertsAndListsOnStandardOutput) {
  write("PROG.hex", WORKED_HEX);
  EXPECT_EQ(ostrel("PROG"), 0);
  EXPECT_EQ(read("PROG.bin"),
            std::string("\x02\x00\x10\x00\x00\x00\x00\x00\xFE\x00\x00\x00\x00\x00\x00\x00"
                        "\x75\x90\xAA\x80\xFE",
                        21));
  EXPECT_TRUE(out.ends_with("\n00 0000 01 FF\nConversion complete.")) << out;
}

TEST_F(OstrelProcess, MissingInputLeavesNoOutputFile) {
  EXPECT_EQ(ostrel("PROG"), 1);
  EXPECT_TRUE(out.ends_with("\nSource file not found\n"));
  EXPECT_FALSE(fs::exists(dir / "PROG.bin"));
}

TEST_F(OstrelProcess, OutputThatCannotBeCreatedNamesTheReason) {
  write("PROG.hex", WORKED_HEX);
  fs::create_directory(dir / "PROG.bin");
  EXPECT_EQ(ostrel("PROG"), 1);
  EXPECT_TRUE(out.ends_with("\nCannot create PROG.bin: Is a directory\n")) << out;
}

// /dev/full refuses every write with ENOSPC: a small output fails only when it is
// flushed at close, a large one part way.
TEST_F(OstrelProcess, FullDiskAtCloseAndPartWay) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string big;
  for (unsigned address = 0; address < 0x10000; address += 0x100) {
    char line[32];
    std::snprintf(line, sizeof line, ":00%04X00%02X\n", address,
                  (0x100 - ((address >> 8) & 0xFF)) & 0xFF);
    big += line;
  }
  big += ":01FFFF000001\n:00000001FF\n";
  write("SMALL.hex", WORKED_HEX);
  write("BIG.hex", big);
  for (const char* name : {"SMALL", "BIG"}) {
    fs::create_symlink("/dev/full", dir / (std::string(name) + ".bin"));
    EXPECT_EQ(ostrel(name), 1) << name;
    EXPECT_TRUE(out.ends_with("\nInsufficient disk space on destination drive.\n")) << out;
    EXPECT_EQ(out.find("Conversion complete."), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / (std::string(name) + ".bin"))));
  }
}

}  // namespace
