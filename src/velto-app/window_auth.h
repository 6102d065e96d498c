// WindowAuth: who may use the window's server. The address velto-app prints
// carries a secret; the page trades it once (POST /api/session with the
// secret in a header) for a token of its own, which it keeps in the tab's
// sessionStorage and sends with every API request as
// `Authorization: Bearer TOKEN`. Nothing is ever kept in a cookie: a browser
// sends cookies to every port of 127.0.0.1, so another local server would get
// it. Each trade makes a new token (a reload or a second tab trades again);
// at most kMaxTokens live, the least recently used goes first.
//
// check() is the gate in front of every route, before any body is read: the
// method, the Host (against DNS rebinding) and the Origin (a POST must name
// us), then what the path needs. The page's own files hold no data and are
// the same for everyone, so they need no credential (a browser cannot send a
// header with them); everything else does.
//
// Thread-safe: the token list has a lock of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class WindowAuth {
 public:
  static constexpr std::size_t kMaxTokens = 32;
  // The header that carries the secret to POST /api/session.
  static constexpr const char* kSecretHeader = "X-Velto-Secret";
  static constexpr const char* kSessionPath = "/api/session";

  // An empty secret admits nothing but the page's files.
  explicit WindowAuth(std::string secret = {});
  WindowAuth(const WindowAuth&) = delete;
  WindowAuth& operator=(const WindowAuth&) = delete;

  // 128 random bits in hex.
  static std::string randomHex();

  const std::string& secret() const { return secret_; }

  // What the gate sees of a request; absent headers are nullopt.
  struct Facts {
    std::string method;
    std::string path;
    std::string host;
    std::optional<std::string> origin;
    std::optional<std::string> authorization;
    std::optional<std::string> secret;  // the kSecretHeader header
    bool pageFile = false;              // the path names one of the page's files
  };
  enum class Access {
    refused,   // a bare 403
    pageFile,  // the page or one of its files: no credential needed
    trade,     // POST /api/session with the right secret: make a token
    granted,   // an API request with a live token
  };
  struct Verdict {
    Access access = Access::refused;
    std::string token;  // for `granted`: which token (streams are counted per token)
  };
  Verdict check(const Facts& facts, int port);

  // A new token, dropping the least recently used one when kMaxTokens live.
  std::string newToken();

 private:
  struct Token {
    std::string value;
    std::uint64_t used = 0;
  };
  const std::string secret_;
  std::mutex mutex_;
  std::vector<Token> tokens_;
  std::uint64_t clock_ = 0;
};

}  // namespace velto
