// json: what the depth check costs on the normal path. Every message the
// app and velto-mcp read is counted for nesting before it is parsed; this
// compares json::parseMessage with nlohmann's parser alone on real messages
// (the fixtures' requests, and a propose_cleanup of many items), and shows
// what refusing a line of millions of brackets costs in time and memory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "text/json.h"

namespace velto::bench {
namespace {

// Opened in binary mode so the bytes stay exactly as stored. A file that cannot be opened gives an
// empty string, not an error.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int runJson(const Args& args) {
  const int runs = static_cast<int>(intOption(args, "--runs", 7));
  const std::int64_t repeat = intOption(args, "--repeat", 20000);

  std::vector<std::string> small;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(VELTO_SOURCE_DIR) / "tests/fixtures/messages"))
    if (entry.path().extension() == ".json") small.push_back(readAll(entry.path()));
  // The opening leaves three objects and one array open (message, params, arguments, items). The
  // "]}}}" after the loop closes them in reverse order.
  std::string large = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{)"
                      R"("name":"propose_cleanup","arguments":{"title":"Build output","items":[)";
  for (int i = 0; i < 2000; ++i) {
    if (i) large += ',';
    // The brackets and braces in the reason stand inside a JSON string, so they are text and add
    // nothing to the nesting.
    large += R"({"path":"~/code/project-)" + std::to_string(i) +
             R"(/node_modules","reason":"Rebuilt by npm install [1] {2}"})";
  }
  large += "]}}}";

  // Gives the median time of a whole batch, that is `times` passes over all the messages, so the
  // report divides by the repeat count again.
  auto time = [&](const std::vector<std::string>& messages, std::int64_t times, bool checked) {
    return medianSeconds(runs, [&] {
      // Using each result's size keeps the parsing from being optimized away. The odd test after
      // the loops only makes the sum count as used.
      std::size_t sink = 0;
      for (std::int64_t i = 0; i < times; ++i)
        for (const std::string& m : messages) {
          if (checked) {
            auto v = json::parseMessage(m);
            sink += v ? v->size() : 0;
          } else {
            auto v = json::Value::parse(m, nullptr, false);
            sink += v.size();
          }
        }
      if (sink == 42) std::puts("");
    });
  };
  const double smallPlain = time(small, repeat, false);
  const double smallChecked = time(small, repeat, true);
  const std::vector<std::string> one{large};
  // The large message holds 2000 items, so it is repeated far less: 20000 / 200 = 100 times by
  // default, and at least once when --repeat is under 200.
  const std::int64_t largeRepeat = std::max<std::int64_t>(1, repeat / 200);
  const double largePlain = time(one, largeRepeat, false);
  const double largeChecked = time(one, largeRepeat, true);

  // The brackets balance, so this is well-formed JSON of 8,000,000 bytes and only its depth gives
  // a reason to refuse it. It is built before the memory reading below, which keeps its own bytes
  // out of the growth.
  const std::string deep = std::string(4'000'000, '[') + std::string(4'000'000, ']');
  const std::int64_t before = currentRssBytes();
  const double start = now();
  const bool refused = !json::parseMessage(deep);
  const double refuseSeconds = now() - start;
  // This is what the process still holds after the call, not a peak reached during it.
  const std::int64_t grown = currentRssBytes() - before;

  const double smallRatio = smallChecked / smallPlain;
  const double largeRatio = largeChecked / largePlain;
  std::printf("%-44s %12s %12s %8s\n", "messages", "nlohmann", "checked", "ratio");
  // The time is for one pass over the whole fixture set, not for one message: 0.2 s for 20000
  // repeats prints as 10.0 us.
  std::printf("%-44s %10.1f us %10.1f us %8.3f\n",
              ("fixture requests (" + std::to_string(small.size()) + " messages)").c_str(),
              smallPlain / static_cast<double>(repeat) * 1e6,
              smallChecked / static_cast<double>(repeat) * 1e6, smallRatio);
  std::printf(
      "%-44s %10.1f us %10.1f us %8.3f\n",
      ("propose_cleanup, 2000 items (" + std::to_string(large.size() / 1000) + " KB)").c_str(),
      largePlain / static_cast<double>(largeRepeat) * 1e6,
      largeChecked / static_cast<double>(largeRepeat) * 1e6, largeRatio);
  std::printf("8 MB line of 4,000,000 nested brackets: %s in %.2f ms, memory grown %.1f MB\n",
              refused ? "refused" : "ACCEPTED", refuseSeconds * 1e3,
              static_cast<double>(grown) / 1e6);
  std::printf(
      "RESULT small_ratio=%.3f large_ratio=%.3f deep_refused=%d deep_ms=%.2f "
      "deep_growth_mb=%.1f\n",
      smallRatio, largeRatio, refused ? 1 : 0, refuseSeconds * 1e3,
      static_cast<double>(grown) / 1e6);
  // Only the refusal decides the exit status; the ratios are reported but never fail the run.
  return refused ? 0 : 1;
}

VELTO_BENCH_COMMAND("json", "json [--runs N] [--repeat N]", runJson);

}  // namespace
}  // namespace velto::bench
