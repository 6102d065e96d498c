// The entry point of a fuzz target, written once and built two ways:
// - for libFuzzer (clang, -fsanitize=fuzzer): LLVMFuzzerTestOneInput;
// - for replay (VELTO_FUZZ_REPLAY, the test binary): a named function in a
//   registry, so saved crash inputs in tests/fixtures/fuzz-regressions/<name>/
//   run as plain regression tests with any compiler.
//
//   VELTO_FUZZ_TARGET(gdu_parser_fuzz)(const std::uint8_t* data, std::size_t size) {
//     ...
//     return 0;
//   }
//
// The name must be the file's name without ".cpp". A target reports a
// finding by crashing (abort, a sanitizer report), never by its return value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef VELTO_FUZZ_REPLAY
#include <string>
#include <utility>
#include <vector>

namespace velto::fuzz {

using Entry = int (*)(const std::uint8_t*, std::size_t);

inline std::vector<std::pair<std::string, Entry>>& targets() {
  static std::vector<std::pair<std::string, Entry>> all;
  return all;
}

struct Registration {
  Registration(const char* name, Entry entry) { targets().emplace_back(name, entry); }
};

}  // namespace velto::fuzz

#define VELTO_FUZZ_TARGET(name)                                            \
  static int velto_fuzz_entry_##name(const std::uint8_t*, std::size_t);    \
  static const ::velto::fuzz::Registration velto_fuzz_registration_##name( \
      #name, velto_fuzz_entry_##name);                                     \
  static int velto_fuzz_entry_##name
#else
#define VELTO_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput
#endif

// A check that holds in every build type: findings must crash.
#define VELTO_FUZZ_CHECK(condition) \
  do {                              \
    if (!(condition)) std::abort(); \
  } while (false)
