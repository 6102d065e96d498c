// The trash's size after Move to Trash: what emptying it would free, links
// not followed, and only trash folders that exist.
#include "trash_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace velto
