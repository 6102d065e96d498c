#include "front/front_end.h"

#include <cstring>
#include <utility>

#include "text/text.h"

namespace velto {

namespace {

// Reads the top-level "id" of a reply without building the rest of it. Our
// app writes "id" first (after a small "error" at most), so this stops within
// the first few tokens, whatever the size of the reply.
struct IdReader {
  enum class Found { nothing, scalar, structured };
  Found found = Found::nothing;
  json::Value id;
  int depth = 0;
  bool wantValue = false;  // the last key was "id" at the top level

  bool value(json::Value v) {
    if (depth == 1 && wantValue) {
      id = std::move(v);
      found = Found::scalar;
      return false;
    }
    return depth > 0;  // a bare scalar is not a reply
  }
  bool open() {
    if (depth == 1 && wantValue) {
      found = Found::structured;
      return false;
    }
    ++depth;
    return true;
  }
  bool null() { return value(nullptr); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(std::int64_t n) { return value(n); }
  bool number_unsigned(std::uint64_t n) { return value(n); }
  bool number_float(double d, const std::string&) { return value(d); }
  bool string(std::string& s) { return value(std::move(s)); }
  bool binary(json::Value::binary_t&) { return depth > 0; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return depth > 0 && open(); }
  bool end_object() { return --depth, true; }
  bool end_array() { return --depth, true; }
  bool key(std::string& key) {
    wantValue = depth == 1 && key == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::Value::exception&) { return false; }
};

// False when the reply is a JSON object whose "id" is not the request's: a
// stray line the app left on the connection (a second reply, a reply to a
// notification), read in place of the real one. A reply that is not JSON, or
// has no "id", cannot be told apart and is passed on as received.
bool mayAnswer(std::string_view reply, const json::Value& id) {
  IdReader reader;
  json::Value::sax_parse(reply.begin(), reply.end(), &reader);
  switch (reader.found) {
    case IdReader::Found::nothing:
      return true;
    case IdReader::Found::scalar:
      return reader.id == id;
    case IdReader::Found::structured:
      break;
  }
  std::optional<json::Value> whole = json::parse(reply);
  return !whole || !whole->is_object() || whole->value("id", json::Value()) == id;
}

// Replies to lines that arrived together are gathered up to this size.
constexpr std::size_t kFlushAt = 1 << 16;
// Input is read in blocks of this size.
constexpr std::size_t kBlock = 1 << 16;

}  // namespace

std::string FrontEnd::tooLargeReply() {
  json::Value reply = json::Value::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = nullptr;
  reply["error"] = json::Value::object({{"code", -32600},
                                        {"message", "Invalid Request: the message is longer than " +
                                                        std::to_string(maxMessage) + " bytes"}});
  return json::dump(reply).value_or("");
}

FrontEnd::FrontEnd(AppLink& app, MCPServer offline, Sink sink, AbsenceNotice appAbsent)
    : app_(app),
      offline_(std::move(offline)),
      sink_(std::move(sink)),
      appAbsentNotice_(std::move(appAbsent)) {}

void FrontEnd::add(std::string_view reply) {
  pending_.append(reply).push_back('\n');
  if (pending_.size() >= kFlushAt) flush();
}

void FrontEnd::flush() {
  if (pending_.empty()) return;
  (void)sink_(pending_);  // a gone reader loses the output; the run ends when input does
  pending_.clear();
}

bool FrontEnd::reachApp(bool initializing) {
  if (appAbsent_) return false;
  const bool fresh = !app_.isConnected();
  bool reached = app_.connect();
  if (reached && fresh && !initializing && handshake_) {
    // A new connection is a new session for the app: the client's handshake
    // comes first (its reply was read by the client long ago, so it is
    // dropped). The app may take a while, so what waits is written first.
    flush();
    reached = app_.request(*handshake_).has_value();
  }
  if (reached) {
    absenceNoted_ = false;
    return true;
  }
  appAbsent_ = true;
  if (!absenceNoted_ && appAbsentNotice_) appAbsentNotice_();
  absenceNoted_ = true;
  return false;
}

void FrontEnd::handleLine(std::string_view raw) {
  if (raw.empty()) return;
  if (raw.size() > maxMessage) {
    add(tooLargeReply());
    return;
  }
  const std::string message = text::repairUtf8(raw);
  if (message.size() > maxMessage) {  // grown by the repair
    add(tooLargeReply());
    return;
  }

  std::expected<json::Value, json::ParseFailure> parsed = json::parseMessage(message);
  if (!parsed && parsed.error() == json::ParseFailure::tooDeep) {
    // Refused unread, so whether it was a request cannot be told: like a
    // line too long, it is answered here, so the client hears why.
    add(MCPServer::tooDeepReply());
    return;
  }
  if (!parsed || !parsed->is_object()) {
    // The app would answer this with a parse error that nobody reads, and
    // the next request would take that stale line as its reply. Not
    // forwarding keeps every reply matched to its request.
    return;
  }
  auto id = parsed->find("id");
  if (id == parsed->end() || id->is_null()) {
    if (reachApp()) app_.send(message);  // a notification: no reply from anyone
    return;
  }
  // The offline server keeps what the client negotiates, whoever answers.
  const bool initializing = parsed->value("method", json::Value()) == "initialize";
  if (initializing) {
    auto params = parsed->find("params");
    offline_.session.initialize(params != parsed->end() ? *params : json::Value());
  }
  std::optional<std::string> reply;
  if (reachApp(initializing)) {
    flush();
    reply = app_.request(message);
    if (reply && !mayAnswer(*reply, *id)) {
      // Whatever follows a stray line on this connection is out of step
      // too: start afresh, and let this request be answered here.
      app_.disconnect();
      reply.reset();
    }
  }
  if (!reply) reply = offline_.handleParsed(std::move(*parsed));  // read once is enough
  if (reply) add(*reply);
  if (initializing) handshake_ = message;
}

void FrontEnd::run(const Source& source) {
  // Input is read in large blocks and cut into lines in place; the consumed
  // prefix is removed once per block, not once per line.
  std::string pending;
  std::size_t start = 0;    // first byte of the unfinished line
  bool discarding = false;  // the unfinished line was answered as too large
  for (;;) {
    const std::size_t old = pending.size();
    std::ptrdiff_t n = 0;
    pending.resize_and_overwrite(old + kBlock, [&](char* data, std::size_t) {
      n = source(data + old, kBlock);
      return old + (n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    if (n <= 0) break;  // end of input (or an unreadable input, which ends it too)
    appAbsent_ = false;

    std::size_t scan = old;
    while (const void* lf = std::memchr(pending.data() + scan, '\n', pending.size() - scan)) {
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(lf) - pending.data());
      if (discarding) {
        discarding = false;  // the end of the line already answered
      } else {
        std::string_view line = std::string_view(pending).substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        handleLine(line);
      }
      start = end + 1;
      scan = start;
    }
    // An unfinished line that cannot fit any more (one byte is left for the
    // CR of a CR LF) is answered now; the rest of it is dropped as it comes.
    if (discarding) {
      start = pending.size();
    } else if (pending.size() - start > maxMessage + 1) {
      add(tooLargeReply());
      discarding = true;
      start = pending.size();
    }
    flush();
    pending.erase(0, start);
    start = 0;
  }
  // The last line need not end with LF.
  if (!discarding && start < pending.size()) handleLine(std::string_view(pending).substr(start));
  flush();
}

}  // namespace velto
