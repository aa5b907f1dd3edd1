#include "platform/replace_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velnor::platform {
namespace {

namespace fs = std::filesystem;
using Keep = ReplaceOptions::Keep;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};

// The reason of the FileError that `step` throws, or "" when it throws none.
template <typename Step>
std::string refusal(Step&& step) {
  try {
    step();
  } catch (const FileError& refused) {
    return refused.what();
  }
  return "";
}

class ReplaceFile : public ::testing::Test {
 protected:
  test_support::TempDir scratch;
  const fs::path& dir = scratch.path();
};

// While the new contents are written the temporary stands beside the old file, its name
// hidden when asked; a replacement dropped without commit takes it away.
TEST_F(ReplaceFile, TemporaryIsBesideTheTargetAndGoesIfDropped) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "visible");
    scratch.write("out.bin", "old");
    {
      Replacement file(dir / "out.bin", {.hidden = hidden});
      const std::set<std::string> during = names_in(dir);
      ASSERT_EQ(during.size(), 2u);
      const std::string temp = *during.begin() == "out.bin" ? *during.rbegin() : *during.begin();
      EXPECT_EQ(temp.starts_with("."), hidden) << temp;
      EXPECT_NE(temp.find("out.bin"), std::string::npos) << temp;
      file.write(bytes);
      EXPECT_EQ(scratch.read("out.bin"), "old");
    }
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.bin"}) << "dropped without commit";
    EXPECT_EQ(scratch.read("out.bin"), "old");

    Replacement file(dir / "out.bin", {.hidden = hidden});
    file.write(bytes);
    file.commit();
    EXPECT_EQ(scratch.read("out.bin"), "new");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.bin"});
  }
}

TEST_F(ReplaceFile, ModeIsKeptOnlyWhenAsked) {
  // What any new file gets here under the umask.
  const int fresh = ::open((dir / "fresh").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fresh, 0);
  ::close(fresh);
  const mode_t new_file = mode_of(dir / "fresh");
  ASSERT_NE(new_file, 0604u);
  struct Case {
    Keep keep;
    mode_t expected;
  };
  for (const Case& c : {Case{Keep::nothing, new_file}, Case{Keep::mode, 0604},
                        Case{Keep::mode_and_owner, 0604}}) {
    scratch.write("out.bin", "old");
    ASSERT_EQ(::chmod((dir / "out.bin").c_str(), 0604), 0);
    Replacement file(dir / "out.bin", {.keep = c.keep});
    file.write(bytes);
    file.commit();
    EXPECT_EQ(mode_of(dir / "out.bin"), c.expected) << static_cast<int>(c.keep);
  }
}

// A folder that takes the target's place once the temporary is made refuses only the
// rename: the reason is the system's and neither way of writing leaves its temporary
// behind.
TEST_F(ReplaceFile, FailedRenameLeavesNoTemporaryAndSaysWhy) {
  for (const bool through_stdio : {false, true}) {
    SCOPED_TRACE(through_stdio ? "stdio" : "write");
    fs::remove_all(dir / "out.bin");
    Replacement file(dir / "out.bin", {.hidden = true});
    fs::create_directories(dir / "out.bin" / "kept");
    if (through_stdio) {
      EXPECT_EQ(std::fputs("new", file.stream()), 1);
    } else {
      file.write(bytes);
    }
    EXPECT_EQ(refusal([&] { file.commit(); }), "Is a directory");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.bin"});
    EXPECT_TRUE(fs::is_directory(dir / "out.bin" / "kept"));
  }
}

TEST_F(ReplaceFile, FolderThatCannotTakeTheTemporarySaysWhy) {
  EXPECT_EQ(refusal([&] { Replacement file(dir / "missing" / "out.bin"); }),
            "No such file or directory");
  EXPECT_TRUE(names_in(dir).empty());
}

// The mode bits that apply to the user decide; root, who may write any file, is held back
// only by a file nobody may write. A file made read-only is kept, with the reason and
// nothing made beside it, while a link of that name is the link's to lose.
TEST_F(ReplaceFile, FileTheUserMayNotWriteIsNotReplaced) {
  struct Case {
    mode_t mode;
    bool other_owner;  // owned by nobody (root only)
    bool replaced;
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : {Case{0444, false, false}, Case{0644, false, true},
                        Case{0200, false, true}, Case{0644, true, true},
                        Case{0444, true, false},
                        Case{0646, true, true}}) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.other_owner ? " of nobody" : ""));
    if (c.other_owner && !root) continue;
    scratch.write("out.bin", "old");
    ASSERT_EQ(::chmod((dir / "out.bin").c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown((dir / "out.bin").c_str(), 65534, 65534), 0);
    }
    const std::string reason = refusal([&] {
      Replacement file(dir / "out.bin");
      file.write(bytes);
      file.commit();
    });
    EXPECT_EQ(reason, c.replaced ? "" : "Permission denied");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"out.bin"});
    ::chmod((dir / "out.bin").c_str(), 0644);
    EXPECT_EQ(scratch.read("out.bin"), c.replaced ? "new" : "old");
    fs::remove(dir / "out.bin");
  }
  scratch.write("kept", "old");
  ASSERT_EQ(::chmod((dir / "kept").c_str(), 0444), 0);
  fs::create_symlink("kept", dir / "link");
  Replacement file(dir / "link");
  file.write(bytes);
  file.commit();
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(scratch.read("kept"), "old");
}

// Only a regular file, a link or nothing is replaced: whatever else has the name is
// refused before anything is made beside it, in the one wording that names its kind.
TEST_F(ReplaceFile, TargetThatIsNoRegularFileIsRefusedAtOnce) {
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    fs::path target;
    const char* reason;
  } cases[] = {
      {dir / "folder", "Is a directory"},
      {dir / "fifo", "It is a FIFO, not a regular file"},
      {"/dev/null", "It is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_EQ(refusal([&] { Replacement file(c.target); }), c.reason);
  }
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"fifo", "folder"}));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

  // A link to any of them is the link's to lose, and passes on none of its target's mode.
  scratch.write("kept", "old");
  ASSERT_EQ(::chmod((dir / "kept").c_str(), 0604), 0);
  for (const char* to : {"fifo", "folder", "kept"}) {
    SCOPED_TRACE(to);
    fs::create_symlink(to, dir / "link");
    Replacement file(dir / "link", {.keep = Keep::mode});
    file.write(bytes);
    file.commit();
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(scratch.read("link"), "new");
    EXPECT_NE(mode_of(dir / "link"), 0604u);
    fs::remove(dir / "link");
  }
  EXPECT_EQ(scratch.read("kept"), "old");
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

// Whenever the target's name fits the folder, so does the temporary's, shortened where
// its marks would take it past the limit.
// In a folder with the sticky bit only the file's owner, the folder's owner or root may
// rename over the file: told before anything is written, not at the rename.
TEST(ReplacePermitted, TheStickyBitKeepsAnotherUsersFile) {
  struct Case {
    mode_t folder_mode;
    uid_t folder_owner, file_owner, user;
    bool permitted;
  };
  const Case cases[] = {
      {01777, 0, 1000, 1001, false},  // /tmp, another user's file
      {01777, 0, 1001, 1001, true},   // /tmp, one's own
      {01777, 1001, 1000, 1001, true},  // one's own sticky folder
      {01777, 0, 1000, 0, true},      // root
      {00777, 0, 1000, 1001, true},   // no sticky bit: the folder's write bit decides
  };
  for (const Case& c : cases) {
    struct stat folder {};
    struct stat file {};
    folder.st_mode = S_IFDIR | c.folder_mode;
    folder.st_uid = c.folder_owner;
    file.st_mode = S_IFREG | 0666;
    file.st_uid = c.file_owner;
    EXPECT_EQ(replace_permitted(folder, file, c.user), c.permitted)
        << std::oct << c.folder_mode << std::dec << " " << c.folder_owner << " " << c.file_owner
        << " " << c.user;
  }
}

TEST_F(ReplaceFile, NamesNearTheLimitGetATemporary) {
  const auto limit = static_cast<std::size_t>(::pathconf(dir.c_str(), _PC_NAME_MAX));
  for (const std::size_t length : {limit - 11, limit - 1, limit}) {
    for (const bool hidden : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (hidden ? " hidden" : ""));
      const std::string name(length, 'n');
      scratch.write(name, "old");
      Replacement file(dir / name, {.hidden = hidden});
      file.write(bytes);
      file.commit();
      EXPECT_EQ(scratch.read(name), "new");
      EXPECT_EQ(names_in(dir), std::set<std::string>{name});
      fs::remove(dir / name);
    }
  }
  // Cut short, a name of several-byte characters stays whole characters.
  std::string wide;
  while (wide.size() + 2 <= limit) wide += "\xc3\xa9";
  Replacement file(dir / wide);
  const std::set<std::string> during = names_in(dir);
  ASSERT_EQ(during.size(), 1u);
  const std::string temp = *during.begin();
  const std::string stem = temp.substr(0, temp.find(".tmp"));
  EXPECT_EQ(stem.size() % 2, 0u) << temp;
  EXPECT_TRUE(wide.starts_with(stem)) << temp;
}

// Each link is read relative to its own folder; a loop ends where the kernel would give
// up, not in a hang.
TEST_F(ReplaceFile, FinalTargetFollowsTheChainOfLinks) {
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  fs::create_symlink("a/first", dir / "start");
  fs::create_symlink("../b/second", dir / "a" / "first");
  fs::create_symlink(dir / "b" / "not yet", dir / "b" / "second");
  EXPECT_EQ(final_target(dir / "start"), dir / "b" / "not yet");
  EXPECT_EQ(final_target(dir / "plain"), dir / "plain");

  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  const fs::path end = final_target(dir / "loop1");
  EXPECT_TRUE(end == dir / "loop1" || end == dir / "loop2") << end;
}

}  // namespace
}  // namespace velnor::platform
