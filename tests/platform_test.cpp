/*
 * Checks where the platform layer puts its folders and how it judges a private one. The answers
 * depend on HOME, XDG_DATA_HOME and the user-dirs.dirs file, all shared by the whole process, so a
 * test that changes the variable or the file puts it back before it ends. Folder checks run on
 * real entries in a temporary directory and compare both the mode on disk and the kind of problem
 * reported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/private_folder.h"
#include "test_support.h"

namespace velto {
namespace {

TEST(PlatformFolders, HomeAndSupportFollowTheEnvironment) {
  std::string home = test::testHome();
  EXPECT_EQ(platform::homeFolder(), home);
#ifndef __APPLE__
  EXPECT_EQ(platform::supportFolder(), home + "/.local/share/Velto");
  // The trailing slash must not double up in the result, and the relative value set next is
  // ignored in favour of the default below the home folder.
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
  // Uses lstat, so a link would show its own mode and not its target's; the mask keeps the
  // permission, setuid, setgid and sticky bits.
  auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
  };
  // With a umask of 0 nothing is masked off, so 0700 can only come from the mode asked for. The
  // old umask is put back at once for the files made later.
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
  // Points at the private folder "a" made above, so the refusal is about the link itself and not
  // about its target.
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
  // Giving a folder to another user needs root, so the notOwned case is left out in an ordinary
  // run.
  if (::geteuid() == 0) {
    std::filesystem::create_directory(dir.path() / "theirs");
    ASSERT_EQ(::chown((dir.path() / "theirs").c_str(), 65534, 65534), 0);
    auto problem = platform::ensurePrivateFolder(dir.str() + "/theirs");
    ASSERT_FALSE(problem);
    EXPECT_EQ(problem.error().kind, Kind::notOwned);
    EXPECT_EQ(problem.error().owner, 65534u);
  }
}

TEST(PlatformFolders, TrashFollowsXdgDataHome) {
  const std::string home = test::testHome();
  EXPECT_EQ(platform::trashFolder(), home + "/.local/share/Trash");
  setenv("XDG_DATA_HOME", "/tmp/xdg-somewhere/", 1);
  EXPECT_EQ(platform::trashFolder(), "/tmp/xdg-somewhere/Trash");
  unsetenv("XDG_DATA_HOME");
}

TEST(PlatformUserDirs, ParsesTheFileAsXdgUserDirsWritesIt) {
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
      "  XDG_VIDEOS_DIR=\"/data/Videos/\"\n"
      "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME\"\n"
      "XDG_PICTURES_DIR=\"relative\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/unterminated\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop2\"\n"
      "NOT_XDG=\"$HOME/x\"\n";
  // The second DESKTOP line drops the first and takes its own place at the end. The relative path,
  // the line without a closing quote and the key without the XDG_ prefix give nothing, and
  // "$HOME/" becomes "/h" without its slash.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DOWNLOAD", "/h"},  {"VIDEOS", "/data/Videos"}, {"MUSIC", "/h/My \"Music\""},
      {"TEMPLATES", "/h"}, {"DESKTOP", "/h/Desktop2"},  // a later line of a key wins
  };
  EXPECT_EQ(platform::parseUserDirs(text, "/h"), expected);
  EXPECT_TRUE(platform::parseUserDirs("", "/h").empty());

  // Read from ~/.config/user-dirs.dirs; nothing when it is missing.
  EXPECT_TRUE(platform::userDirs().empty());
  const std::string home = test::testHome();
  test::writeFile(home + "/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(platform::userDirs(),
            (std::vector<std::pair<std::string, std::string>>{{"VIDEOS", home + "/Filme"}}));
  // Removed again so that tests running later in the same HOME find no such file.
  std::filesystem::remove_all(home + "/.config");
}

}  // namespace
}  // namespace velto
