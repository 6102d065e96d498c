// Move to Trash on real files: exactly the planned entry moves, a folder on
// its path swapped for a link (by this user or another one) moves nothing,
// and what moves lands in the freedesktop trash where trash-cli finds it.
#include "plan/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "test_support.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// Another user for the probes that need one (nobody on Debian).
constexpr uid_t kOtherUser = 65534;

// A shared folder the scan covers, the person's own folder beside it (where
// a swapped link would lead), and the person's data folder with the trash.
struct World {
  test::TempDir dir;
  fs::path shared = dir.path() / "shared";
  fs::path own = dir.path() / "own";
  fs::path data = dir.path() / "data";
  trash::Places places{(data / "Trash").string(), ::geteuid(), {}};

  World() {
    for (const char* entry : {"proj/build/out.o", "proj/big.bin", "other/build/out.o"})
      test::writeFile(shared / entry, "x");
    for (const char* entry : {"build/main.c", "big.bin"}) test::writeFile(own / entry, "mine");
  }

  // The item the scan would hand over for `relative` below the shared root.
  trash::Item item(const std::string& relative, bool isDirectory) const {
    trash::Item item{(shared / relative).string(), isDirectory, shared.string(), {}};
    for (const fs::path& part : fs::path(relative)) item.names.push_back(part.string());
    return item;
  }

  std::vector<std::string> trashed() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "Trash/files", ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Replaces the folder proj by a link to the person's own folder.
void swapParent(const World& w) {
  fs::rename(w.shared / "proj", w.shared / "proj-old");
  fs::create_directory_symlink(w.own, w.shared / "proj");
}

TEST(TrashMove, MovesThePlannedEntryWithItsTrashInfo) {
  World w;
  const trash::Outcome first = trash::move(w.item("proj/build", true), w.places);
  EXPECT_TRUE(first.moved) << first.why;
  const trash::Outcome second = trash::move(w.item("other/build", true), w.places);
  EXPECT_TRUE(second.moved) << second.why;
  const trash::Outcome file = trash::move(w.item("proj/big.bin", false), w.places);
  EXPECT_TRUE(file.moved) << file.why;

  EXPECT_EQ(w.trashed(), (std::vector<std::string>{"big.bin", "build", "build_1"}));
  EXPECT_EQ(test::readFile(w.data / "Trash/files/build_1/out.o"), "x");
  EXPECT_FALSE(fs::exists(w.shared / "proj/build"));
  EXPECT_TRUE(fs::exists(w.own / "build/main.c"));
  const std::string info = test::readFile(w.data / "Trash/info/build_1.trashinfo");
  EXPECT_TRUE(std::regex_match(
      info, std::regex("\\[Trash Info\\]\nPath=" + (w.shared / "other/build").string() +
                       "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:"
                       "\\d\\d:\\d\\d\n")))
      << info;
  struct stat mode {};
  ASSERT_EQ(::stat((w.data / "Trash/info/build.trashinfo").c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 0777, 0600u);
}

TEST(TrashMove, RefusesAnEntryThatChangedSinceTheScan) {
  struct Case {
    const char* name;
    std::string relative;
    bool isDirectory;
    std::function<void(const World&)> change;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"gone", "proj/build", true, [](const World& w) { fs::remove_all(w.shared / "proj/build"); },
       "It is no longer there."},
      {"folder now a file", "proj/build", true,
       [](const World& w) {
         fs::remove_all(w.shared / "proj/build");
         test::writeFile(w.shared / "proj/build", "x");
       },
       "It is no longer a folder."},
      {"file now a folder", "proj/big.bin", false,
       [](const World& w) {
         fs::remove(w.shared / "proj/big.bin");
         fs::create_directory(w.shared / "proj/big.bin");
       },
       "It is no longer a file."},
      {"file now a link", "proj/big.bin", false,
       [](const World& w) {
         fs::remove(w.shared / "proj/big.bin");
         fs::create_symlink(w.own / "big.bin", w.shared / "proj/big.bin");
       },
       "It is a link now, not the file the scan saw."},
      {"folder now a link", "proj/build", true,
       [](const World& w) {
         fs::remove_all(w.shared / "proj/build");
         fs::create_directory_symlink(w.own / "build", w.shared / "proj/build");
       },
       "It is a link now, not the folder the scan saw."},
      {"parent swapped for a link", "proj/build", true, swapParent,
       "\"proj\" on its path is a link now, not the folder the scan saw. Velto does not follow "
       "it."},
      {"parent now a file", "proj/build", true,
       [](const World& w) {
         fs::remove_all(w.shared / "proj");
         test::writeFile(w.shared / "proj", "x");
       },
       "\"proj\" on its path is no longer a folder."},
      {"no home trash to be had", "proj/build", true,
       [](const World& w) { test::writeFile(w.data / "Trash", "not a folder"); },
       "There is no trash"},  // the rest names the folder
  };
  for (const Case& c : cases) {
    World w;
    c.change(w);
    const trash::Outcome outcome = trash::move(w.item(c.relative, c.isDirectory), w.places);
    EXPECT_FALSE(outcome.moved) << c.name;
    if (c.why.starts_with("There is no trash")) {
      EXPECT_TRUE(outcome.why.starts_with("There is no trash on its disk") &&
                  outcome.why.ends_with("), so it stays where it is."))
          << c.name << ": " << outcome.why;
    } else {
      EXPECT_EQ(outcome.why, c.why) << c.name;
    }
    EXPECT_TRUE(w.trashed().empty()) << c.name;
    EXPECT_EQ(test::readFile(w.own / "build/main.c"), "mine") << c.name;
    EXPECT_EQ(test::readFile(w.own / "big.bin"), "mine") << c.name;
  }
}

// The attack as it happens: the shared folder is writable by another local
// user, who swaps proj for a link to the person's folder after the scan.
// Needs root to act as that user; elsewhere the same swap by this user is
// covered above.
TEST(TrashMove, AParentSwappedByAnotherUserMovesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  World w;
  fs::permissions(w.dir.path(), fs::perms::all);  // others may reach the shared folder
  fs::permissions(w.shared, fs::perms::all | fs::perms::sticky_bit);
  for (const auto& entry : fs::recursive_directory_iterator(w.shared / "proj"))
    ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::lchown((w.shared / "proj").c_str(), kOtherUser, kOtherUser), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls between fork and _exit.
    const bool swapped =
        ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 &&
        ::rename((w.shared / "proj").c_str(), (w.shared / "proj-old").c_str()) == 0 &&
        ::symlink(w.own.c_str(), (w.shared / "proj").c_str()) == 0;
    ::_exit(swapped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's swap failed";

  const trash::Outcome outcome = trash::move(w.item("proj/build", true), w.places);
  EXPECT_FALSE(outcome.moved);
  EXPECT_EQ(outcome.why,
            "\"proj\" on its path is a link now, not the folder the scan saw. Velto does not "
            "follow it.");
  EXPECT_TRUE(w.trashed().empty());
  EXPECT_EQ(test::readFile(w.own / "build/main.c"), "mine");
  EXPECT_TRUE(fs::exists(w.shared / "proj-old/build/out.o"));
}

// In a folder another user can write, that user exchanges the planned
// folder with one of their own (renameat2's exchange) between Velto's look
// at it and its rename: what moved is not what was looked at, so it is put
// back and the move refused; nothing reaches the trash.
TEST(TrashMove, AFolderExchangedDuringTheMoveIsPutBack) {
  World w;
  test::writeFile(w.shared / "proj/build/owner", "mine");
  test::writeFile(w.shared / "proj/theirs/owner", "theirs");
  trash::Places places = w.places;
  places.beforeRename = [&] {
    ASSERT_EQ(::renameat2(AT_FDCWD, (w.shared / "proj/build").c_str(), AT_FDCWD,
                          (w.shared / "proj/theirs").c_str(), RENAME_EXCHANGE),
              0);
  };
  const trash::Outcome outcome = trash::move(w.item("proj/build", true), places);
  EXPECT_FALSE(outcome.moved);
  EXPECT_EQ(outcome.why, "It changed while it was being moved, so it was put back.");
  EXPECT_TRUE(w.trashed().empty());
  EXPECT_EQ(test::readFile(w.shared / "proj/build/owner"), "theirs");
  EXPECT_EQ(test::readFile(w.shared / "proj/theirs/owner"), "mine");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(w.data / "Trash/info", ec));
}

// The scan root itself replaced after the scan (by a link into the person's
// own folder, or by another folder of that name): nothing moves, and the
// reason says why; the folder the scan covered still moves.
TEST(TrashMove, ARootReplacedSinceTheScanMovesNothing) {
  struct Case {
    const char* what;
    std::function<void(const World&)> replace;
  };
  const std::vector<Case> cases = {
      {"a link into the person's folder",
       [](const World& w) {
         fs::rename(w.shared, w.dir.path() / "shared-old");
         fs::create_directory_symlink(w.own, w.shared);
       }},
      {"another folder of that name",
       [](const World& w) {
         fs::rename(w.shared, w.dir.path() / "shared-old");
         test::writeFile(w.shared / "build/main.c", "theirs");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    struct stat scanned {};
    ASSERT_EQ(::stat(w.shared.c_str(), &scanned), 0);
    trash::Item item = w.item("build", true);
    item.rootIdentity = std::pair<std::uint64_t, std::uint64_t>{scanned.st_dev, scanned.st_ino};
    // Unchanged, the identity holds (proj/build is the planned entry here).
    trash::Item same = w.item("proj/build", true);
    same.rootIdentity = item.rootIdentity;
    EXPECT_TRUE(trash::move(same, w.places).moved);

    c.replace(w);
    const trash::Outcome outcome = trash::move(item, w.places);
    EXPECT_FALSE(outcome.moved);
    EXPECT_EQ(outcome.why,
              "The scanned folder is no longer the one the scan saw (it was replaced since), so "
              "nothing in it is moved. Scan again.");
    EXPECT_EQ(w.trashed(), std::vector<std::string>{"build"});  // only the first move
    EXPECT_TRUE(fs::exists(w.own / "build/main.c"));
  }
}

// A volume's own trash: the shared .Trash only when it is a real sticky
// folder and the user's folder in it is the user's own, else .Trash-$uid.
TEST(TrashMove, PicksTheVolumeTrashAsFreedesktopFileManagersDo) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::function<void(const fs::path& top)> setUp;
    std::string expected;  // below the top; empty: refused
    bool needsRoot = false;
  };
  const std::vector<Case> cases = {
      {"nothing there yet", [](const fs::path&) {}, ".Trash-" + uid},
      {"sticky .Trash",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
       },
       ".Trash/" + uid},
      {".Trash without the sticky bit",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         fs::permissions(top / ".Trash", fs::perms::all);
       },
       ".Trash-" + uid},
      {".Trash a link to a sticky folder",
       [](const fs::path& top) {
         fs::create_directory(top / "sticky");
         fs::permissions(top / "sticky", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink(top / "sticky", top / ".Trash");
       },
       ".Trash-" + uid},
      {"the user's folder in .Trash taken by another user",
       [uid](const fs::path& top) {
         fs::create_directories(top / ".Trash" / uid);
         fs::permissions(top / ".Trash", fs::perms::all | fs::perms::sticky_bit);
         ASSERT_EQ(::chown((top / ".Trash" / uid).c_str(), kOtherUser, kOtherUser), 0);
       },
       ".Trash-" + uid, true},
      {".Trash-$uid a link",
       [uid](const fs::path& top) {
         fs::create_directory(top / "mine");
         fs::create_directory_symlink(top / "mine", top / (".Trash-" + uid));
       },
       ""},
      {".Trash-$uid a file",
       [uid](const fs::path& top) { test::writeFile(top / (".Trash-" + uid), ""); }, ""},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;
    test::TempDir top;
    c.setUp(top.path());
    auto folder = trash::volumeTrash(top.str(), ::geteuid());
    if (c.expected.empty()) {
      EXPECT_FALSE(folder) << c.name;
      continue;
    }
    ASSERT_TRUE(folder) << c.name << ": " << folder.error();
    EXPECT_EQ(folder->path, (top.path() / c.expected).string()) << c.name;
    EXPECT_EQ(folder->top, top.str()) << c.name;
    for (const char* part : {"files", "info"}) {
      struct stat info {};
      ASSERT_EQ(::lstat((top.path() / c.expected / part).c_str(), &info), 0) << c.name;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
      EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
    }
  }
}

TEST(TrashInfo, PathIsPercentEncoded) {
  EXPECT_EQ(trash::percentEncoded("/home/me/a b/50%/caf\xC3\xA9/x-y_z.~/#?"),
            "/home/me/a%20b/50%25/caf%C3%A9/x-y_z.~/%23%3F");
  EXPECT_TRUE(std::regex_match(trash::trashInfo("rel/a\nb", 0),
                               std::regex("\\[Trash Info\\]\nPath=rel/a%0Ab\nDeletionDate="
                                          "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")));
}

// trash-cli reads what the move wrote: trash-list shows the entry under its
// original path, trash-restore puts it back there.
TEST(TrashMove, TrashCliListsAndRestoresWhatMoved) {
  World w;
  const std::string name = "build 50% caf\xC3\xA9";
  fs::rename(w.shared / "proj/build", w.shared / "proj" / name);
  const trash::Outcome outcome = trash::move(w.item("proj/" + name, true), w.places);
  ASSERT_TRUE(outcome.moved) << outcome.why;
  ASSERT_FALSE(fs::exists(w.shared / "proj" / name));

  const std::string original = (w.shared / "proj" / name).string();
  test::Child::Options options;
  options.home = w.dir.str();
  options.environment = {"XDG_DATA_HOME=" + w.data.string()};
  test::Child list("/usr/bin/trash-list", options);
  ASSERT_EQ(list.finish(), 0) << list.err();
  EXPECT_NE(list.out().find(" " + original + "\n"), std::string::npos) << list.out();

  test::Child::Options restoring = options;
  restoring.arguments = {(w.shared / "proj").string()};
  test::Child restore("/usr/bin/trash-restore", restoring);
  restore.write("0\n");
  ASSERT_EQ(restore.finish(), 0) << restore.out() << restore.err();
  EXPECT_EQ(test::readFile(w.shared / "proj" / name / "out.o"), "x") << restore.out();
  EXPECT_TRUE(w.trashed().empty());
}

}  // namespace
}  // namespace velto
