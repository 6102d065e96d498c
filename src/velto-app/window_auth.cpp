#include "window_auth.h"

#include <sys/random.h>

#include <algorithm>

namespace velto {

namespace {

// Compares in time that does not depend on where the texts differ.
bool sameSecret(std::string_view given, std::string_view secret) {
  if (secret.empty() || given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

}  // namespace

WindowAuth::WindowAuth(std::string secret) : secret_(std::move(secret)) {}

std::string WindowAuth::randomHex() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

WindowAuth::Verdict WindowAuth::check(const Facts& facts, int port) {
  const bool post = facts.method == "POST";
  if (facts.method != "GET" && facts.method != "HEAD" && !post) return {};
  const std::string suffix = ":" + std::to_string(port);
  if (facts.host != "127.0.0.1" + suffix && facts.host != "localhost" + suffix) return {};
  // Whatever a browser tells us of where a request comes from must be us;
  // a change of state must say so.
  if (facts.origin && *facts.origin != "http://" + facts.host) return {};
  if (post && !facts.origin) return {};

  if (!post && facts.pageFile) return {Access::pageFile, {}};
  if (facts.path == kSessionPath)
    return post && facts.secret && sameSecret(*facts.secret, secret_) ? Verdict{Access::trade, {}}
                                                                      : Verdict{};
  static constexpr std::string_view kBearer = "Bearer ";
  if (!facts.authorization || !facts.authorization->starts_with(kBearer)) return {};
  const std::string_view given = std::string_view(*facts.authorization).substr(kBearer.size());
  std::lock_guard lock(mutex_);
  // Every live token is compared in full, so the time says nothing of which matched.
  Token* match = nullptr;
  for (Token& token : tokens_)
    if (sameSecret(given, token.value)) match = &token;
  if (!match) return {};
  match->used = ++clock_;
  return {Access::granted, match->value};
}

std::string WindowAuth::newToken() {
  Token token{randomHex(), 0};
  std::lock_guard lock(mutex_);
  token.used = ++clock_;
  if (tokens_.size() >= kMaxTokens)
    tokens_.erase(std::ranges::min_element(tokens_, {}, &Token::used));
  tokens_.push_back(token);
  return token.value;
}

}  // namespace velto
