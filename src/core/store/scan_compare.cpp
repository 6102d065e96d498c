#include "store/scan_compare.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "text/text.h"

namespace velto {

namespace {

// Below this many children a linear search beats building an index.
constexpr std::size_t kIndexFrom = 16;

std::int64_t magnitude(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                       : std::llabs(v);
}

std::int64_t sizeOf(const NodePtr& node) { return node ? node->size : 0; }

// The bytes of the listed files at or below `node`.
std::int64_t listedFileBytes(const Node& node) {
  std::int64_t total = 0;
  std::vector<const Node*> pending{&node};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    if (!n->isDirectory) total = saturatingAdd(total, n->size);
    for (const NodePtr& child : n->children) pending.push_back(child.get());
  }
  return total;
}

std::int64_t unlisted(const NodePtr& node) {
  if (!node || !node->isDirectory) return 0;
  return std::max<std::int64_t>(0, node->size - listedFileBytes(*node));
}

// Pairs the children of two matched folders. `pair(b, a)` is called for
// each match, `gone(b)` and `appeared(a)` for the rest, in the after
// folder's order (gone ones in the before folder's order, after them).
// The positions of a name among a folder's children, in order, and the
// first of them not taken yet: equal names (a tree built in memory may hold
// them) are matched in turn, each once, and the cursor only moves forward,
// so a folder costs time linear in its children.
struct Slots {
  std::vector<std::size_t> at;
  std::size_t next = 0;
  std::ptrdiff_t firstFree(const std::vector<char>& taken) {
    while (next < at.size() && taken[at[next]]) ++next;
    return next < at.size() ? static_cast<std::ptrdiff_t>(at[next]) : -1;
  }
};

template <class Pair, class Gone, class Appeared>
void matchChildren(const Node& before, const Node& after, Pair&& pair, Gone&& gone,
                   Appeared&& appeared) {
  const auto& b = before.children;
  std::vector<char> taken(b.size(), 0);
  std::unordered_map<std::string_view, Slots> index;
  if (b.size() >= kIndexFrom) {
    index.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) index[b[i]->name].at.push_back(i);
  }
  auto exact = [&](const std::string& name) -> std::ptrdiff_t {
    if (b.size() >= kIndexFrom) {
      auto it = index.find(name);
      return it == index.end() ? -1 : it->second.firstFree(taken);
    }
    for (std::size_t i = 0; i < b.size(); ++i)
      if (!taken[i] && b[i]->name == name) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };

  std::vector<const NodePtr*> unmatched;
  for (const NodePtr& child : after.children) {
    const std::ptrdiff_t i = exact(child->name);
    if (i < 0) {
      unmatched.push_back(&child);
      continue;
    }
    taken[static_cast<std::size_t>(i)] = 1;
    pair(b[static_cast<std::size_t>(i)], child);
  }
  // Canonically equivalent names, only where bytes found nothing: each
  // non-ASCII name's canonical form is worked out once, on either side.
  std::unordered_map<std::string, Slots> canonical;
  bool indexed = false;
  for (const NodePtr* child : unmatched) {
    std::ptrdiff_t i = -1;
    if (!text::isAscii((*child)->name)) {
      if (!indexed) {
        for (std::size_t k = 0; k < b.size(); ++k)
          if (!taken[k] && !text::isAscii(b[k]->name))
            canonical[text::nfc(b[k]->name)].at.push_back(k);
        indexed = true;
      }
      auto it = canonical.find(text::nfc((*child)->name));
      if (it != canonical.end()) i = it->second.firstFree(taken);
    }
    if (i < 0) {
      appeared(*child);
      continue;
    }
    taken[static_cast<std::size_t>(i)] = 1;
    pair(b[static_cast<std::size_t>(i)], *child);
  }
  for (std::size_t i = 0; i < b.size(); ++i)
    if (!taken[i]) gone(b[i]);
}

}  // namespace

std::int64_t EntryChange::change() const {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(sizeOf(after), sizeOf(before), &d))
    return after ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return d;
}

NodePtr matchingChild(const Node& parent, const std::string& name) {
  for (const NodePtr& child : parent.children)
    if (child->name == name) return child;
  if (text::isAscii(name)) return nullptr;
  const std::string wanted = text::nfc(name);
  for (const NodePtr& child : parent.children)
    if (!text::isAscii(child->name) && text::nfc(child->name) == wanted) return child;
  return nullptr;
}

ScanComparison compareFolders(const NodePtr& before, const NodePtr& after) {
  ScanComparison out;
  out.before = before;
  out.after = after;
  out.beforeSize = sizeOf(before);
  out.afterSize = sizeOf(after);
  out.unlistedBefore = unlisted(before);
  out.unlistedAfter = unlisted(after);
  if (!before || !after) {
    // Everything inside is new (or gone): its listed entries are its children.
    const NodePtr& only = before ? before : after;
    auto& list = before ? out.gone : out.appeared;
    for (const NodePtr& child : only->children)
      list.push_back(before ? EntryChange{child, nullptr} : EntryChange{nullptr, child});
  } else if (before->isDirectory && after->isDirectory) {
    std::vector<std::pair<const NodePtr*, const NodePtr*>> pending{{&before, &after}};
    while (!pending.empty()) {
      auto [b, a] = pending.back();
      pending.pop_back();
      const std::int64_t change = EntryChange{*b, *a}.change();
      bool carried = false;  // one folder inside carries (nearly) all of it
      const std::size_t firstChild = pending.size();
      // The folder goes before its own files, which are listed meanwhile.
      const std::size_t grewMark = out.grew.size();
      const std::size_t shrankMark = out.shrank.size();
      matchChildren(
          **b, **a,
          [&](const NodePtr& cb, const NodePtr& ca) {
            if (cb->isDirectory != ca->isDirectory) {
              out.gone.push_back({cb, nullptr});
              out.appeared.push_back({nullptr, ca});
              return;
            }
            const std::int64_t d = EntryChange{cb, ca}.change();
            if (d != 0 && ca->isDirectory && (d > 0) == (change > 0) &&
                magnitude(d) >= magnitude(change) / 10 * 9)
              carried = true;
            if (ca->isDirectory) {
              pending.emplace_back(&cb, &ca);
            } else if (d != 0) {
              (d > 0 ? out.grew : out.shrank).push_back({cb, ca});
            }
          },
          [&](const NodePtr& cb) {
            out.gone.push_back({cb, nullptr});
          },
          [&](const NodePtr& ca) {
            out.appeared.push_back({nullptr, ca});
          });
      // Children are visited in their kept order: reverse what was pushed.
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
      if (change != 0 && !carried && *b != before) {
        auto& list = change > 0 ? out.grew : out.shrank;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(change > 0 ? grewMark : shrankMark),
                    EntryChange{*b, *a});
      }
    }
  }
  auto byMagnitude = [](const EntryChange& x, const EntryChange& y) {
    return magnitude(x.change()) > magnitude(y.change());
  };
  for (auto* list : {&out.grew, &out.shrank, &out.appeared, &out.gone})
    std::stable_sort(list->begin(), list->end(), byMagnitude);
  return out;
}

}  // namespace velto
