// Replays saved fuzz findings: every file in fixtures/fuzz-regressions/<target>/
// goes through the same entry function the fuzzer ran (fuzz/<target>.cpp,
// built here with VELTO_FUZZ_REPLAY). A target crashes on a finding, so a
// regression ends this test binary with the sanitizer's report.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fuzz_target.h"
#include "test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EverySavedInputRunsCleanly) {
  const auto& targets = fuzz::targets();
  ASSERT_FALSE(targets.empty());
  std::set<std::string> names;
  for (const auto& [name, entry] : targets) {
    names.insert(name);
    const fs::path folder = test::fixture("fuzz-regressions") / name;
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      if (!file.is_regular_file()) continue;
      SCOPED_TRACE(file.path().string());
      const std::string bytes = test::readFile(file.path());
      EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    }
  }
  // Every folder of saved inputs belongs to a target that still exists.
  const fs::path root = test::fixture("fuzz-regressions");
  if (fs::is_directory(root)) {
    for (const auto& folder : fs::directory_iterator(root)) {
      EXPECT_TRUE(names.count(folder.path().filename().string())) << folder.path();
    }
  }
}

// The seed corpora are valid inputs too: a cheap smoke run of each target.
TEST(FuzzRegressions, SeedFixturesRunCleanly) {
  for (const auto& [name, entry] : fuzz::targets()) {
    for (const char* folder : {"gdu", "scans"}) {
      for (const auto& file : fs::directory_iterator(test::fixture(folder))) {
        SCOPED_TRACE(name + ": " + file.path().string());
        const std::string bytes = test::readFile(file.path());
        EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
      }
    }
  }
}

}  // namespace
}  // namespace velto
