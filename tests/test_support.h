// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// fixture paths. Every test runs with HOME set to a temporary folder (see
// test_main.cpp), so code that reads the home folder never sees the real one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velto::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::filesystem::path fixture(std::string_view name);

// The HOME the test process runs with (a temporary folder).
std::string testHome();

}  // namespace velto::test
