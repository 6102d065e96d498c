// The trash's size after Move to Trash: what emptying it would free, links
// not followed, and only trash folders that exist.
#include "trash_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

std::int64_t allocated(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return static_cast<std::int64_t>(info.st_blocks) * 512;
}

TEST(TrashSizeTest, CountsWhatTheTrashHoldsOnDiskWithoutFollowingLinks) {
  test::TempDir dir;
  const fs::path trash = dir.path() / "Trash";
  fs::create_directories(trash / "files/node_modules");
  fs::create_directories(trash / "info");
  test::writeFile(trash / "files/node_modules/big.js", std::string(300'000, 'x'));
  test::writeFile(trash / "info/node_modules.trashinfo", "[Trash Info]\nPath=/x\n");
  // A link to a large file outside: emptying the trash frees the link only.
  test::writeFile(dir.path() / "outside.bin", std::string(2'000'000, 'y'));
  fs::create_symlink(dir.path() / "outside.bin", trash / "files/link");

  std::int64_t expected = 0;
  for (const fs::path& p :
       {trash, trash / "files", trash / "files/node_modules", trash / "files/node_modules/big.js",
        trash / "info", trash / "info/node_modules.trashinfo", trash / "files/link"})
    expected += allocated(p);
  EXPECT_GE(expected, 300'000);
  EXPECT_EQ(trash::diskUsage(trash.string()), expected);

  // The home trash is listed with that size; a moved item on the same file
  // system adds no other folder, and a trash that does not exist is left out.
  const auto sizes = trash::trashSizes(trash.string(), {(dir.path() / "proj/build").string()});
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].path, trash.string());
  EXPECT_EQ(sizes[0].size, expected);
  EXPECT_TRUE(trash::trashSizes((dir.path() / "no-trash").string(), {}).empty());
  EXPECT_EQ(trash::diskUsage((dir.path() / "no-trash").string()), 0);
}

// The volume trashes counted are those Move to Trash would use.
TEST(TrashSizeTest, CountsOnlyVolumeTrashesTheMoveWouldUse) {
  test::TempDir dir;
  const fs::path uidName = std::to_string(::getuid());
  auto folder = [&](const fs::path& p, fs::perms mode) {
    fs::create_directories(p);
    fs::permissions(p, mode);
    return p;
  };
  const fs::perms own = fs::perms::owner_all;
  const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
  struct Case {
    std::string what;
    fs::path path;
    bool shared;
    bool usable;
  };
  const fs::path stickyTop = folder(dir.path() / "a/.Trash", sticky);
  const fs::path plainTop = folder(dir.path() / "b/.Trash", fs::perms::all);
  fs::create_directories(dir.path() / "c");
  fs::create_symlink(dir.path() / "a/.Trash", dir.path() / "c/.Trash");
  fs::create_directories(dir.path() / "d");
  fs::create_directory_symlink(folder(dir.path() / "elsewhere", own), dir.path() / "d/.Trash-x");
  const std::vector<Case> cases = {
      {"own folder in a sticky .Trash", folder(stickyTop / uidName, own), true, true},
      {"own folder in a .Trash that is not sticky", folder(plainTop / uidName, own), true, false},
      {"own folder in a linked .Trash", dir.path() / "c/.Trash" / uidName, true, false},
      {"own .Trash-UID", folder(dir.path() / "e/.Trash-1", own), false, true},
      {"a .Trash-UID others may write", folder(dir.path() / "f/.Trash-1", fs::perms::all), false,
       false},
      {"a linked .Trash-UID", dir.path() / "d/.Trash-x", false, false},
      {"nothing there", dir.path() / "g/.Trash-1", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trash::usableVolumeTrash(c.path, c.shared), c.usable) << c.what;
}

}  // namespace
}  // namespace velto
