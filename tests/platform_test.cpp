#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace velto
