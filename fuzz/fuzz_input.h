// Reading structured choices out of a fuzz input: small integers, picks from
// a list, byte strings. Reads past the end give zeros and empty strings, so
// every input, however short, decodes to something. A plain replacement for
// libFuzzer's FuzzedDataProvider that also builds with GCC for replay.
//
// One object per input; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return bytes_.empty(); }

  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }

  // A number in [0, bound), bound at most 65536; 0 when bound is 0.
  std::size_t below(std::size_t bound) {
    if (bound <= 1) return 0;
    std::size_t value = byte();
    if (bound > 256) value = value << 8 | byte();
    return value % bound;
  }

  bool chance(std::size_t oneIn) { return below(oneIn) == 0; }

  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    return v;
  }

  template <typename T>
  T pick(const std::vector<T>& choices) {
    return choices[below(choices.size())];
  }

  // Up to `max` bytes: a length byte, then that many bytes (raw, possibly
  // invalid UTF-8).
  std::string text(std::size_t max = 64) {
    std::size_t n = below(max + 1);
    n = std::min(n, bytes_.size());
    std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return out;
  }

  // Everything that is left.
  std::string rest() {
    std::string out(bytes_);
    bytes_ = {};
    return out;
  }

 private:
  std::string_view bytes_;
};

// Splits at every LF (a last piece without LF included).
inline std::vector<std::string_view> lines(std::string_view bytes) {
  std::vector<std::string_view> out;
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    out.push_back(bytes.substr(0, lf));
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace velto::fuzz
