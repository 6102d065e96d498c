// Runs every test with HOME set to a fresh temporary folder and XDG_DATA_HOME
// unset, so nothing reads or writes the real user's folders, and
// VELTO_PLATFORM at "macos" unless the run sets it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velto-home-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  setenv("HOME", tmpl.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("VELTO_GDU");
  // The executables the tests start speak the macos profile unless a test
  // asks for linux; the profile is otherwise the running platform's.
  setenv("VELTO_PLATFORM", "macos", 0);
  // Writes to a closed socket or pipe must fail, not end the test run.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return result;
}
