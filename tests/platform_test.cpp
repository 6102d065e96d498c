#include "platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace velto {
namespace {

TEST(PlatformFolders, HomeAndSupportFollowTheEnvironment) {
  std::string home = test::testHome();
  EXPECT_EQ(platform::homeFolder(), home);
#ifndef __APPLE__
  EXPECT_EQ(platform::supportFolder(), home + "/.local/share/Velto");
  setenv("XDG_DATA_HOME", "/tmp/xdg-somewhere/", 1);
  EXPECT_EQ(platform::supportFolder(), "/tmp/xdg-somewhere/Velto");
  setenv("XDG_DATA_HOME", "relative/not/used", 1);
  EXPECT_EQ(platform::supportFolder(), home + "/.local/share/Velto");
  unsetenv("XDG_DATA_HOME");
#endif
}

// A private folder: made 0700 with its missing parents whatever the umask;
// an existing one is judged, never changed.
TEST(PlatformFolders, EnsurePrivateFolderMakesAndJudges) {
  using Kind = platform::FolderProblem::Kind;
  test::TempDir dir;
  auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };
  const mode_t old = ::umask(0);
  auto made = platform::ensurePrivateFolder(dir.str() + "/a/b/c/");
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message();
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode(dir.path() / folder), 0700u);

  std::filesystem::create_directory(dir.path() / "shared");
  ::chmod((dir.path() / "shared").c_str(), 0755);  // readable by others, writable by nobody else
  EXPECT_TRUE(platform::ensurePrivateFolder(dir.str() + "/shared"));
  EXPECT_EQ(mode(dir.path() / "shared"), 0755u);

  test::writeFile(dir.path() / "file", "x");
  std::filesystem::create_directory_symlink("a", dir.path() / "link");
  std::filesystem::create_directory(dir.path() / "open");
  ::chmod((dir.path() / "open").c_str(), 01777);  // sticky, like /tmp: still not private
  struct Case {
    std::string path;
    Kind kind;
  } cases[] = {
      {"file", Kind::notAFolder},
      {"file/below", Kind::cannotCreate},
      {"link", Kind::symbolicLink},
      {"open", Kind::writableByOthers},
  };
  for (const Case& c : cases) {
    auto problem = platform::ensurePrivateFolder(dir.str() + "/" + c.path);
    ASSERT_FALSE(problem) << c.path;
    EXPECT_EQ(problem.error().kind, c.kind) << c.path << ": " << problem.error().message();
    EXPECT_TRUE(problem.error().message().starts_with(dir.str() + "/" + c.path))
        << problem.error().message();
  }
  if (::geteuid() == 0) {
    std::filesystem::create_directory(dir.path() / "theirs");
    ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
    auto problem = platform::ensurePrivateFolder(dir.str() + "/theirs");
    ASSERT_FALSE(problem);
    EXPECT_EQ(problem.error().kind, Kind::notOwned);
    EXPECT_EQ(problem.error().owner, 65534u);
  }
}

}  // namespace
}  // namespace velto
