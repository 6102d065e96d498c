// Cleanup plans: what is put in front of the person for removal, the trash
// script of a plan, and the builder that turns proposed paths into a plan and
// a list of refusals. Nothing here deletes anything.
//
// CleanupPlan is a value. PlanBuilder is immutable and reads the scan on the
// thread that owns it (the app's main thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"
#include "model/profile.h"
#include "rules/rules.h"

namespace velto {

struct CleanupPlan {
  enum class Author { velto, claude };
  static std::string_view rawValue(Author a);
  static std::optional<Author> authorFromRawValue(std::string_view raw);

  struct Item {
    std::string path;
    std::int64_t size = 0;
    std::string kind;
    std::string reason;
    const std::string& id() const { return path; }
    bool operator==(const Item&) const = default;
  };

  using Id = std::array<std::uint8_t, 16>;
  // A random RFC 4122 version 4 identifier from the system's random source.
  static Id newId();
  // Lower-case 8-4-4-4-12 form.
  static std::string idString(const Id& id);

  Id id{};
  std::string title;
  std::vector<Item> items;
  Author author = Author::claude;

  // Sum of the items' sizes, saturating at the limits of int64.
  std::int64_t total() const;
  // A /bin/sh script that moves every item to the Trash: with /usr/bin/trash
  // for macos, with trash-cli's trash-put for linux. A path with control
  // characters (or bidirectional controls, line separators, bytes that are
  // not UTF-8) is quoted as bash's $'...' with \xHH escapes, and the script
  // is then a bash script: showing it shows escapes, running it passes the
  // true bytes. Comments are escaped the same way.
  std::string script(Profile profile = Profile::macos) const;
  // Where the app writes the script of this plan: "{support}/plans/{id}.sh".
  std::string scriptPath(std::string_view supportFolder) const;
  bool operator==(const CleanupPlan&) const = default;
};

class PlanBuilder {
 public:
  struct Rejection {
    std::string path;
    std::string why;
    bool operator==(const Rejection&) const = default;
  };
  struct Proposal {
    std::string path;
    std::optional<std::string> reason;
  };
  struct Result {
    CleanupPlan plan;
    std::vector<Rejection> rejected;
  };

  PlanBuilder(std::shared_ptr<const Scan> scan, Rules rules)
      : scan(std::move(scan)), rules(std::move(rules)) {}

  const std::shared_ptr<const Scan> scan;
  const Rules rules;

  Result build(const std::string& title, const std::vector<Proposal>& proposals,
               CleanupPlan::Author author) const;

 private:
  // Why the node may not be planned, or nothing; `assessment` is the rules'
  // assessment of the node.
  std::optional<std::string> refusal(const Node& node, const Assessment& assessment) const;
};

}  // namespace velto
