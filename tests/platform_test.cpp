#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
  std::filesystem::remove_all(home + "/.config");
}

}  // namespace
}  // namespace velto
