/*
 * Exercises the in-memory model of a disk scan: marker sets, the tree of nodes, path normalisation
 * and the lookup of a node by path. Trees are built by hand with Node::make and add, which links
 * nodes but does not total sizes, so tests state their own sizes and counts. Ownership runs down
 * through children while parent links are weak, so a test must hold the root for as long as it
 * needs full paths or depths. The lookup tests fix which entry wins when several could match, and
 * compare shared pointers, so the result has to be the very same node.
 */
#include "model/models.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "text/format.h"

namespace velto {
namespace {

// Typed as 64-bit so that products such as 20 * GB are computed in 64 bits; they would overflow a
// 32-bit int.
constexpr std::int64_t GB = 1'000'000'000;

// Lists direct children only, in their current order, so one comparison checks both membership and
// sorting.
std::vector<std::string> namesOf(const Node& node) {
  std::vector<std::string> names;
  for (const NodePtr& child : node.children) names.push_back(child->name);
  return names;
}

// The match is on the whole name, byte for byte: a capital letter, a trailing space or an extra
// suffix gives no marker. Both Gradle file names lead to the same marker.
TEST(Markers, FileNamesAndRawValues) {
  struct Case {
    const char* name;
    std::optional<Markers> member;
  };
  const Case cases[] = {
      {"package.json", Markers::packageJSON()}, {"Cargo.toml", Markers::cargoToml()},
      {"Podfile", Markers::podfile()},          {"pyvenv.cfg", Markers::pyvenvCfg()},
      {"pubspec.yaml", Markers::pubspec()},     {"build.gradle", Markers::gradle()},
      {"build.gradle.kts", Markers::gradle()},  {"Package.swift", Markers::swiftPackage()},
      {"Package.json", std::nullopt},           {"podfile", std::nullopt},
      {"package.json ", std::nullopt},          {"", std::nullopt},
      {"build.gradle.kts.bak", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Markers::byFileName(c.name), c.member) << c.name;

  // 65535 has all sixteen low bits set, so each marker below must be contained in it.
  Markers all{65535};
  EXPECT_EQ(all.rawValue, 65535);
  for (Markers m :
       {Markers::packageJSON(), Markers::cargoToml(), Markers::podfile(), Markers::pyvenvCfg(),
        Markers::pubspec(), Markers::gradle(), Markers::swiftPackage()})
    EXPECT_TRUE(all.contains(m)) << m.rawValue;
  // The Gradle marker is the bit with value 32, so removing it leaves 65503 and touches no other
  // bit.
  EXPECT_EQ(all.subtracting(Markers::gradle()).rawValue, 65535 - 32);
}

// add only links the two nodes. The root keeps size 100 and 10 items after gaining a child of 50
// and 5, so whoever builds a tree must supply totals that already include the children.
TEST(NodeTree, AddSetsParentAndLeavesSizesAlone) {
  NodePtr root = Node::make("me", true, 100, 10, "/Users/me");
  NodePtr child = Node::make("Library", true, 50, 5);
  root->add(child);
  EXPECT_EQ(child->parent.lock(), root);
  EXPECT_EQ(root->children, std::vector<NodePtr>{child});
  EXPECT_EQ(root->size, 100);
  EXPECT_EQ(root->items, 10);
  EXPECT_TRUE(child->markers.isEmpty());
  EXPECT_EQ(child->rootPath, nullptr);
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and must not run
  // when it is null.
  ASSERT_NE(root->rootPath, nullptr);
  EXPECT_EQ(*root->rootPath, "/Users/me");
}

// Children are ordered by size, largest first, at each level. "a" and "c" both have size 10, so
// they must keep the order in which they were added.
TEST(NodeTree, SortChildrenIsStableAndRecursive) {
  NodePtr root = Node::make("r", true, 0, 0, "/r");
  const std::pair<const char*, std::int64_t> sizes[] = {{"a", 10}, {"b", 30}, {"c", 10}, {"d", 20}};
  for (auto [name, size] : sizes) root->add(Node::make(name, true, size, 0));
  // Taken before sorting, while index 1 is still "b"; afterwards that index holds "d".
  NodePtr inner = root->children[1];  // "b"
  for (auto [name, size] : sizes) inner->add(Node::make(name, false, size, 0));
  NodePtr file = Node::make("f", false, 1, 0);
  root->add(file);

  root->sortChildren();
  EXPECT_EQ(namesOf(*root), (std::vector<std::string>{"b", "d", "a", "c", "f"}));
  EXPECT_EQ(namesOf(*inner), (std::vector<std::string>{"b", "d", "a", "c"}));
}

// Depth counts the steps up to the root, and descent is strict: a node is not its own descendant.
// The remainder is a node's size less the sizes of its direct children, never below zero.
TEST(NodeTree, DepthDescendantsAndRemainder) {
  NodePtr root = Node::make("/", true, 100, 0, "/");
  NodePtr a = Node::make("a", true, 60, 0);
  NodePtr b = Node::make("b", true, 50, 0);
  NodePtr file = Node::make("f", false, 7, 0);
  root->add(a);
  a->add(b);
  b->add(file);
  a->add(Node::make("g", false, 20, 0));

  EXPECT_EQ(root->depth(), 0);
  EXPECT_EQ(a->depth(), 1);
  EXPECT_EQ(file->depth(), 3);
  EXPECT_TRUE(file->isDescendantOf(*root));
  EXPECT_TRUE(file->isDescendantOf(*a));
  EXPECT_FALSE(file->isDescendantOf(*file));
  EXPECT_FALSE(a->isDescendantOf(*b));
  EXPECT_FALSE(root->isDescendantOf(*root));
  // Identity, not names: a look-alike node is not an ancestor.
  NodePtr twin = Node::make("a", true, 60, 0);
  EXPECT_FALSE(file->isDescendantOf(*twin));

  // With no children the whole size remains. For b below, 50 - 7 = 43; for root, 100 - 60 = 40,
  // since only the direct child a counts and not the nodes under it.
  EXPECT_EQ(file->remainder(), 7);
  EXPECT_EQ(b->remainder(), 43);
  EXPECT_EQ(a->remainder(), 0);  // children add up to 70 > 60
  EXPECT_EQ(root->remainder(), 40);
}

// Detaching takes the node's size, and its items plus one for the node itself, from each ancestor.
// An ancestor whose recorded totals are smaller stops at zero instead of going negative.
TEST(NodeTree, DetachFloorsAncestorsAtZero) {
  NodePtr root = Node::make("r", true, 20 * GB, 500, "/r");
  NodePtr parent = Node::make("p", true, 3 * GB, 40);
  NodePtr sibling1 = Node::make("s1", false, 1, 0);
  NodePtr folder = Node::make("big", true, 5 * GB, 99);
  NodePtr sibling2 = Node::make("s2", false, 1, 0);
  NodePtr inside = Node::make("x", false, GB, 0);
  root->add(parent);
  parent->add(sibling1);
  parent->add(folder);
  parent->add(sibling2);
  folder->add(inside);
  folder->markers.insert(Markers::cargoToml());

  folder->detach();
  // 3 GB - 5 GB and 40 - 100 both floor at zero. The root still loses the folder's full amounts,
  // not just what the parent could give up: 20 - 5 = 15 GB and 500 - (99 + 1) = 400 items.
  EXPECT_EQ(parent->size, 0);
  EXPECT_EQ(parent->items, 0);
  EXPECT_EQ(root->size, 15 * GB);
  EXPECT_EQ(root->items, 400);
  EXPECT_EQ(parent->children, (std::vector<NodePtr>{sibling1, sibling2}));
  EXPECT_EQ(folder->parent.lock(), nullptr);
  EXPECT_FALSE(folder->isDescendantOf(*root));
  // The detached subtree stays whole.
  EXPECT_EQ(folder->size, 5 * GB);
  EXPECT_EQ(folder->items, 99);
  EXPECT_EQ(folder->children, std::vector<NodePtr>{inside});
  EXPECT_TRUE(folder->markers.contains(Markers::cargoToml()));
  // The folder now has neither a parent nor a root path, so paths inside it start at its bare
  // name.
  EXPECT_EQ(inside->path(), "big/x");

  // Again, and on a root: nothing changes.
  folder->detach();
  root->detach();
  EXPECT_EQ(root->size, 15 * GB);
  EXPECT_EQ(root->items, 400);
}

TEST(NodeTree, DetachOfNodeOwnedOnlyByItsParent) {
  NodePtr root = Node::make("r", true, 10, 3, "/r");
  root->add(Node::make("only", false, 4, 0));
  // A weak pointer, so that the parent's list stays the sole owner and the test can see when the
  // node dies.
  std::weak_ptr<Node> child = root->children[0];
  // The temporary from lock() owns the node until the statement ends, so the node outlives its
  // removal from the parent's list while detach is still running. It is destroyed right after,
  // which the next check relies on.
  child.lock()->detach();
  EXPECT_TRUE(child.expired());
  EXPECT_TRUE(root->children.empty());
  // 10 - 4 = 6, and 3 - (0 + 1) = 2: a file with no items of its own still counts as one.
  EXPECT_EQ(root->size, 6);
  EXPECT_EQ(root->items, 2);
}

// The root dies at the end of the inner block although its child lives on. The child's weak link
// then yields null, and depth and path fall back to those of a node standing alone.
TEST(NodeTree, ParentIsNotOwned) {
  NodePtr child = Node::make("c", false, 1, 0);
  {
    NodePtr root = Node::make("r", true, 1, 1, "/r");
    root->add(child);
    EXPECT_EQ(child->path(), "/r/c");
  }
  EXPECT_EQ(child->parent.lock(), nullptr);
  EXPECT_EQ(child->depth(), 0);
  EXPECT_EQ(child->path(), "c");
}

TEST(NodePath, BuiltFromTheParents) {
  NodePtr slashRoot = Node::make("/", true, 0, 0, "/");
  NodePtr users = Node::make("Users", true, 0, 0);
  slashRoot->add(users);
  EXPECT_EQ(slashRoot->path(), "/");
  // A root path that is just a slash must not be followed by a second separator.
  EXPECT_EQ(users->path(), "/Users");

  NodePtr home = Node::make("me", true, 0, 0, "/Users/me");
  NodePtr library = Node::make("Library", true, 0, 0);
  NodePtr caches = Node::make("Caches", true, 0, 0);
  home->add(library);
  library->add(caches);
  EXPECT_EQ(caches->path(), "/Users/me/Library/Caches");

  NodePtr nameOnly = Node::make("loose", true, 0, 0);
  EXPECT_EQ(nameOnly->path(), "loose");

  // Deeper than any inline buffer the builder keeps.
  NodePtr node = home;
  std::string expected = "/Users/me";
  for (int i = 0; i < 200; ++i) {
    NodePtr next = Node::make("d" + std::to_string(i), true, 0, 0);
    node->add(next);
    // Stepping down is safe because `home` stays in scope: each new node is owned by its parent's
    // children, and so the whole chain hangs from `home`.
    node = next;
    expected += "/d" + std::to_string(i);
  }
  EXPECT_EQ(node->path(), expected);
  // "d0" is at depth 1, so "d199" is at depth 200.
  EXPECT_EQ(node->depth(), 200);
}

// Blanks at the ends go first, so " ~/ " still expands. A tilde counts only alone or before a
// slash, and the data volume prefix only as whole components, which leaves
// "/System/Volumes/Database" as it is. Trailing slashes are dropped, except that a path of slashes
// alone becomes "/". Trimming covers the no-break and ideographic spaces but not a newline, which
// may belong to a name. Doubled slashes and dots inside the path are left alone.
TEST(ScanNormalize, Table) {
  const std::string home = test::testHome();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {" ~/ ", home},
      {"~", home},
      {"~/Music", home + "/Music"},
      {"~root", "~root"},
      {"/System/Volumes/Data", "/"},
      {"/System/Volumes/Data/", "/"},
      {"/System/Volumes/Data/Users/me", "/Users/me"},
      {"/System/Volumes/Database", "/System/Volumes/Database"},
      {"Documents/", "Documents"},
      {"/", "/"},
      {"//", "/"},
      {"/Users/me///", "/Users/me"},
      {"", ""},
      {"  \t ", ""},
      {"\xC2\xA0/Applications\xE3\x80\x80", "/Applications"},
      {"/Applications\n", "/Applications\n"},
      {"/Users//me/./..", "/Users//me/./.."},
      {"\xC3\xA9/", "\xC3\xA9"},
  };
  // The quotes around the input make leading and trailing blanks visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(Scan::normalize(c.in, home), c.out) << '"' << c.in << '"';
}

// The tilde takes its value from the argument, so a caller can resolve a path against a home
// folder other than the test one.
TEST(ScanNormalize, ExpandsTheHomeFolderItIsGiven) {
  EXPECT_EQ(Scan::normalize("~/x", "/elsewhere"), "/elsewhere/x");
  EXPECT_EQ(Scan::normalize("~/x", test::testHome()), test::testHome() + "/x");
}

// "/" -> Users -> me -> {Library -> Caches, "café" (NFC), notes.txt (file)}
struct SlashTree {
  // Sizes and item counts are written as totals that already cover the nodes below, because add
  // does not sum them.
  NodePtr root = Node::make("/", true, 100, 10, "/");
  NodePtr users = Node::make("Users", true, 90, 9);
  NodePtr me = Node::make("me", true, 80, 8);
  NodePtr library = Node::make("Library", true, 30, 3);
  NodePtr caches = Node::make("Caches", true, 20, 2);
  NodePtr cafe = Node::make("caf\xC3\xA9", true, 20, 2);
  NodePtr notes = Node::make("notes.txt", false, 20, 0);
  SlashTree() {
    root->add(users);
    users->add(me);
    me->add(library);
    library->add(caches);
    me->add(cafe);
    me->add(notes);
  }
};

TEST(ScanNodeAt, UnderSlashRoot) {
  SlashTree t;
  Scan scan(t.root, 0, 0, 0);
  struct Case {
    std::string path;
    NodePtr expected;
  };
  // normalize keeps the doubled slash in "/Users//me", so the lookup itself has to skip empty
  // components. Names are case-sensitive, yet composed and decomposed accents meet; a plain "cafe"
  // does not.
  const Case cases[] = {
      {"/", t.root},
      {"//", t.root},
      {" / ", t.root},
      {"/System/Volumes/Data", t.root},
      {"/Users/me", t.me},
      {"/Users//me", t.me},
      {"/Users/me/", t.me},
      {"/System/Volumes/Data/Users/me/Library/Caches", t.caches},
      {"/Users/me/caf\xC3\xA9", t.cafe},
      {"/Users/me/cafe\xCC\x81", t.cafe},  // e + combining acute
      {"/Users/me/notes.txt", t.notes},
      {"/Users/me/notes.txt/more", nullptr},  // below a file
      {"/Users/me/cafe", nullptr},
      {"/Users/Me", nullptr},
      {"/Users/me/Missing", nullptr},
      {"Users/me", nullptr},  // relative
      {"", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan.nodeAt(c.path, test::testHome()), c.expected) << c.path;
}

// Here the root is a folder below "/", so its own path must be matched before the walk through the
// children begins.
TEST(ScanNodeAt, UnderHomeRoot) {
  const std::string home = test::testHome();
  NodePtr root = Node::make("home", true, 10, 2, home);
  NodePtr music = Node::make("Music", true, 5, 1);
  NodePtr dup = Node::make("Music", true, 4, 0);  // a second name-alike: the first wins
  root->add(music);
  root->add(dup);
  Scan scan(root, 0, 0, 0);
  EXPECT_EQ(scan.nodeAt("~", home), root);
  EXPECT_EQ(scan.nodeAt(home + "/", home), root);
  EXPECT_EQ(scan.nodeAt(home + "///", home), root);
  EXPECT_EQ(scan.nodeAt("~/Music", home), music);
  EXPECT_EQ(scan.nodeAt(home + "//Music/", home), music);
  // The text starts with the root's path, but the match must end at a component boundary, so a
  // neighbour such as home + "x" lies outside the tree. So does "/", which is above the root.
  EXPECT_EQ(scan.nodeAt(home + "x/Music", home), nullptr);
  EXPECT_EQ(scan.nodeAt("/", home), nullptr);
}

// The root's own path is compared by equivalence too. The stored accent takes two bytes and the
// requested form three, so the rest of the path cannot be found by cutting off the stored path's
// byte length.
TEST(ScanNodeAt, RootWithNonAsciiNameInOtherNormalForm) {
  NodePtr root = Node::make("Ren\xC3\xA9", true, 10, 1, "/data/Ren\xC3\xA9");
  NodePtr child = Node::make("x", false, 10, 0);
  root->add(child);
  Scan scan(root, 0, 0, 0);
  EXPECT_EQ(scan.nodeAt("/data/Rene\xCC\x81", test::testHome()), root);
  EXPECT_EQ(scan.nodeAt("/data/Rene\xCC\x81/x", test::testHome()), child);
}

// A root made without a path is known by its name alone, so the request matches once its trailing
// slash is gone.
TEST(ScanNodeAt, RelativeRoot) {
  NodePtr root = Node::make("Documents", true, 1, 0);
  Scan scan(root, 0, 0, 0);
  EXPECT_EQ(scan.nodeAt("Documents/", test::testHome()), root);
}

// On Linux names that differ in bytes are different files: whichever order
// the siblings stand in, a path names the one whose bytes it spells, and
// equivalence or trimming only helps where no name matches exactly. Every
// case also goes through NodeFinder, in a folder small enough to be searched
// and in one large enough to be indexed.
// Trees rooted at "/r": the home folder plays no part.
constexpr std::string_view kHome = "/nowhere";

TEST(ScanNodeAt, ExactNameWinsOverEquivalentAndTrimmedSiblings) {
  struct Pair {
    const char* what;
    std::string first, second;  // `first` stands before `second` in the folder
  };
  const Pair pairs[] = {
      {"trailing space", "foo ", "foo"},
      {"no-break space", "x\xC2\xA0", "x"},
      {"leading space", " lead", "lead"},
      {"composed and decomposed", "caf\xC3\xA9", "cafe\xCC\x81"},
      {"decomposed and composed", "cafe\xCC\x81", "caf\xC3\xA9"},
      {"Kelvin sign and K", "\xE2\x84\xAA", "K"},
  };
  // The pair under test comes after the padding, giving folders of 2 and 42 children, so both ways
  // of searching in NodeFinder are covered.
  for (const std::size_t padding : {std::size_t{0}, std::size_t{40}}) {
    for (const Pair& pair : pairs) {
      SCOPED_TRACE(std::string(pair.what) + (padding ? ", indexed" : ""));
      NodePtr root = Node::make("r", true, 0, 0, std::string("/r"));
      for (std::size_t i = 0; i < padding; ++i)
        root->add(Node::make("pad" + std::to_string(i), true, 0, 0));
      NodePtr first = Node::make(pair.first, true, 1, 0);
      NodePtr second = Node::make(pair.second, true, 2, 0);
      root->add(first);
      root->add(second);
      // Only `first` gets this child. Asking for it under `second` must give null: once an exact
      // name is chosen, the lookup may not go back and try the look-alike sibling.
      first->add(Node::make("inner", true, 1, 0));
      // Shared ownership, because NodeFinder is built from a shared pointer to the scan.
      auto scan = std::make_shared<Scan>(root, 0, 0, 0);
      NodeFinder finder(scan);
      // For "foo " the path ends in a blank that normalize would trim, which would name the other
      // sibling. The bytes as typed must therefore be tried before any trimming.
      for (auto [path, expected] :
           {std::pair{"/r/" + pair.first, first}, std::pair{"/r/" + pair.second, second},
            std::pair{"/r/" + pair.second + "/inner", NodePtr()}}) {
        EXPECT_EQ(scan->nodeAt(path, kHome), expected) << path;
        EXPECT_EQ(finder.find(path, kHome), expected) << path;
      }
    }
  }

  // Without an exact sibling, equivalence and trimming still find the entry.
  NodePtr root = Node::make("r", true, 0, 0, std::string("/r"));
  NodePtr cafe = Node::make("caf\xC3\xA9", true, 1, 0);
  NodePtr foo = Node::make("foo", true, 1, 0);
  root->add(cafe);
  root->add(foo);
  Scan scan(root, 0, 0, 0);
  EXPECT_EQ(scan.nodeAt("/r/cafe\xCC\x81", kHome), cafe);
  EXPECT_EQ(scan.nodeAt(" /r/foo\xC2\xA0", kHome), foo);
  // Dots are not resolved. Treated as navigation this would give the root; as an ordinary name it
  // matches nothing.
  EXPECT_EQ(scan.nodeAt("/r/foo/..", kHome), nullptr);
  EXPECT_EQ(scan.nodeAt("/r/./foo", kHome), nullptr);
}

// A repaired name shows U+FFFD where its real bytes were not UTF-8: it never
// matches exactly, so a literal U+FFFD sibling is the one named; alone, it is
// still found (and the plan builder then refuses it).
TEST(ScanNodeAt, RepairedNameIsNeverAnExactMatch) {
  NodePtr root = Node::make("r", true, 0, 0, std::string("/r"));
  NodePtr repaired = Node::make("a\xEF\xBF\xBD", true, 1, 0);
  repaired->nameRepaired = true;
  NodePtr literal = Node::make("a\xEF\xBF\xBD", true, 2, 0);
  // The repaired node goes first, so a lookup that simply took the first equal name would return
  // the wrong one.
  root->add(repaired);
  root->add(literal);
  auto scan = std::make_shared<Scan>(root, 0, 0, 0);
  EXPECT_EQ(scan->nodeAt("/r/a\xEF\xBF\xBD", kHome), literal);
  EXPECT_EQ(NodeFinder(scan).find("/r/a\xEF\xBF\xBD", kHome), literal);
  // Removes `literal`, the last child, leaving the repaired node as the only candidate.
  root->children.pop_back();
  EXPECT_EQ(scan->nodeAt("/r/a\xEF\xBF\xBD", kHome), repaired);
  // Invalid bytes asked for reach it only through equivalence (after repair).
  EXPECT_EQ(scan->nodeAt("/r/a\xFF", kHome), repaired);
}

// A path copied from a reply, where control characters are escaped, names
// the entry with those characters; a name that really holds the backslash
// text is taken as typed first.
TEST(ScanNodeAt, ThePathAsARepliesShowsItIsReadBack) {
  NodePtr root = Node::make("r", true, 0, 0, std::string("/r"));
  // The name holds a newline, a tab, an escape character, U+009B and U+202E. Each hex escape must
  // be followed by a character that is not a hex digit, or the compiler would read it as part of
  // the escape.
  NodePtr forged = Node::make("x\n  999 GB\t\x1B[2J\xC2\x9B\xE2\x80\xAEgpj.exe", true, 1, 0);
  // This name ends in a backslash and the letter n, while the next one ends in a real newline.
  // Typing "lit\n" as text picks this one, so the other has to be reached through \x0A.
  NodePtr literal = Node::make("lit\\n", true, 1, 0);
  NodePtr broken = Node::make("lit\n", true, 1, 0);
  NodePtr inner = Node::make("a\rb", true, 1, 0);
  // Bait for the "\t" case below: if a read-back tab were trimmed, "lit" would be found by
  // mistake.
  NodePtr plain = Node::make("lit", true, 1, 0);
  for (const NodePtr& node : {forged, literal, broken, plain}) root->add(node);
  forged->add(inner);
  auto scan = std::make_shared<Scan>(root, 0, 0, 0);
  // The first case is a round trip: the formatter's own output must lead back to the node, with
  // escapes in both components. Further down, a partial name and an unknown escape find nothing,
  // and a lone read-back tab must not collapse into the root.
  const std::pair<std::string, NodePtr> cases[] = {
      {Format::path(inner->path(), kHome), inner},
      {"/r/x\\n  999 GB\\t\\x1B[2J\\u009B\\u202Egpj.exe", forged},
      {"/r/x\\n  999 GB\\t\\x1b[2J\\u009b\\u202egpj.exe/", forged},  // lower case, a slash
      {"/r/lit\\n", literal},
      {"/r/lit\\x0A", broken},
      {"/r/x\\n", nullptr},
      {"/r/x\\q", nullptr},
      {" /r/lit\\x0A\t", broken},  // the typed ends are trimmed, the read-back ones are not
      {"/r/lit\\t", nullptr},
      {"/r/\\t", nullptr},
  };
  // Both ways of looking up must agree on each case; the finder is built anew each time, so
  // nothing carries over from an earlier search.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(scan->nodeAt(path, kHome), expected) << path;
    EXPECT_EQ(NodeFinder(scan).find(path, kHome), expected) << path;
  }
}

// An entry name must be usable as a single path component, so empty text, the two dot entries, and
// names with a slash or a NUL byte are refused.
TEST(NodeEntryName, RefusesWhatIsNotOnePathComponent) {
  for (std::string name :
       std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)})
    EXPECT_FALSE(Node::isEntryName(name)) << name;
  // Dots are refused only when "." or ".." is the whole name. Blanks, backslashes, newlines and
  // U+FFFD are ordinary characters in a Linux file name and must pass.
  for (std::string name :
       std::vector<std::string>{"...", ".a", "a.", " ", "\xEF\xBF\xBD", "a\\b", "\n"})
    EXPECT_TRUE(Node::isEntryName(name)) << name;
}

}  // namespace
}  // namespace velto
