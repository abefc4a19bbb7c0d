#include "platform/undoablewrites.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::vector<uint8_t> bytes = entry.is_directory() ? std::vector<uint8_t>{} : test::ReadAll(entry.path());
    out[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "/" : std::string(bytes.begin(), bytes.end());
  }
  return out;
}

bool Write(const fs::path& path, const std::string& text) {
  return WriteFileChecked(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Another writer's file at `path`, made whole beside it and renamed over
// it, as another program would.
void OtherWriter(const fs::path& path, const std::string& text) {
  const fs::path temp = path.string() + ".other";
  std::ofstream(temp, std::ios::binary) << text;
  fs::rename(temp, path);
}

ino_t Inode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names beside `path` that hold a file under a temporary name.
std::vector<fs::path> Temporaries(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".part-")) out.push_back(entry.path());
  return out;
}

// A run in a folder holding an earlier file and a link: it makes a folder,
// replaces the file, writes new ones. Undone (or destroyed without being
// kept), the folder is as it was; kept, the new files stand and nothing
// moved aside is left.
TEST(UndoableWrites, AnUndoneRunLeavesTheFolderAsItWasAndAKeptOneLeavesNoTrace) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "undone");
    test::TempDir dir;
    dir.WriteText("out/old.bin", "old");
    fs::create_symlink("old.bin", dir / "out/link.bin");
    const auto before = Contents(dir.path());
    {
      UndoableWrites writes;
      std::string cause;
      ASSERT_TRUE(writes.MakeFolder(dir / "out", cause)) << cause;
      ASSERT_TRUE(writes.MakeFolder(dir / "out/new", cause)) << cause;
      for (const char* name : {"out/old.bin", "out/link.bin", "out/new/a.bin", "out/b.bin"})
        ASSERT_TRUE(writes.Claim(dir / name, cause)) << cause;
      for (const char* name : {"out/old.bin", "out/link.bin", "out/new/a.bin", "out/b.bin"})
        ASSERT_TRUE(Write(dir / name, std::string("new ") + name));
      if (keep) writes.Keep();
    }
    if (!keep) {
      EXPECT_EQ(Contents(dir.path()), before);
      continue;
    }
    const auto after = Contents(dir.path());
    EXPECT_EQ(after.size(), 6u);  // out, out/new and the four files
    EXPECT_EQ(after.at("out/old.bin"), "new out/old.bin");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/link.bin")));
  }
}

// What cannot be claimed changes nothing: a folder at a file's name, a file
// or a link at a folder's.
TEST(UndoableWrites, AFolderAtAFilesNameOrAFileAtAFoldersIsRefused) {
  test::TempDir dir;
  dir.WriteText("file", "x");
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  const auto before = Contents(dir.path());
  UndoableWrites writes;
  std::string cause;
  EXPECT_FALSE(writes.Claim(dir / "folder", cause));
  EXPECT_EQ(cause, (dir / "folder").string() + " is a folder, not a file name");
  EXPECT_FALSE(writes.MakeFolder(dir / "file", cause));
  EXPECT_EQ(cause, (dir / "file").string() + " is a file, not a folder");
  EXPECT_FALSE(writes.MakeFolder(dir / "link", cause));
  EXPECT_EQ(cause, (dir / "link").string() + " is a link, not a folder");
  writes.Undo();
  EXPECT_EQ(Contents(dir.path()), before);
}

// A claimed name keeps its file until the run's new file is renamed over
// it: a run stopped between the two (killed, so that nothing is undone)
// leaves the earlier bytes at their name, and under a second name beside
// it. An undo puts back that very file.
TEST(UndoableWrites, AClaimedNameKeepsItsFileUntilTheNewOneReplacesIt) {
  for (const bool noHardLinks : {false, true}) {
    SCOPED_TRACE(noHardLinks ? "no hard links: a copy" : "a hard link");
    SetNoHardLinksForTesting(noHardLinks);
    test::TempDir dir;
    dir.WriteText("old.bin", "old");
    fs::permissions(dir / "old.bin", fs::perms(0640));
    const ino_t inode = Inode(dir / "old.bin");
    {
      UndoableWrites writes;
      std::string cause;
      ASSERT_TRUE(writes.Claim(dir / "old.bin", cause)) << cause;
      EXPECT_EQ(Contents(dir.path()).at("old.bin"), "old");
      EXPECT_EQ(Inode(dir / "old.bin"), inode);
      const std::vector<fs::path> second = Temporaries(dir.path());
      ASSERT_EQ(second.size(), 1u);
      const auto bytes = test::ReadAll(second[0]);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
      ASSERT_TRUE(Write(dir / "old.bin", "new"));
      EXPECT_EQ(Contents(dir.path()).at("old.bin"), "new");
    }
    // Undone: the earlier bytes and permissions, and with a hard link the
    // earlier file itself.
    SetNoHardLinksForTesting(false);
    EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"old.bin", "old"}}));
    EXPECT_EQ(fs::status(dir / "old.bin").permissions(), fs::perms(0640));
    if (!noHardLinks) {
      EXPECT_EQ(Inode(dir / "old.bin"), inode);
    }
  }
}

// Without hard links only a regular file can be kept, as a copy: a link at
// the name is refused before anything changes.
TEST(UndoableWrites, WithoutHardLinksALinkAtTheNameIsRefused) {
  test::TempDir dir;
  dir.WriteText("old.bin", "old");
  fs::create_symlink("old.bin", dir / "link.bin");
  const auto before = Contents(dir.path());
  SetNoHardLinksForTesting(true);
  UndoableWrites writes;
  std::string cause;
  EXPECT_FALSE(writes.Claim(dir / "link.bin", cause));
  SetNoHardLinksForTesting(false);
  EXPECT_EQ(cause, (dir / "link.bin").string() +
                       " cannot be kept under a second name until it is replaced: Operation not permitted");
  writes.Undo();
  EXPECT_EQ(Contents(dir.path()), before);
}

// An undo removes or puts back only a name that still holds the file this
// run wrote there: another writer's file, at a name that was empty or held
// an earlier file, stays; so does a file at a name the run claimed and
// never wrote. Nothing is left under a temporary name.
TEST(UndoableWrites, AnUndoLeavesAnotherWritersFileAtItsName) {
  test::TempDir dir;
  dir.WriteText("earlier.bin", "earlier");
  dir.WriteText("mine.bin", "earlier mine");
  {
    UndoableWrites writes;
    std::string cause;
    for (const char* name : {"earlier.bin", "empty.bin", "unwritten.bin", "mine.bin"})
      ASSERT_TRUE(writes.Claim(dir / name, cause)) << cause;
    for (const char* name : {"earlier.bin", "empty.bin", "mine.bin"}) ASSERT_TRUE(Write(dir / name, "run"));
    OtherWriter(dir / "earlier.bin", "other 1");
    OtherWriter(dir / "empty.bin", "other 2");
    OtherWriter(dir / "unwritten.bin", "other 3");
    writes.Undo();
    EXPECT_EQ(writes.UndoFailures(), "");
  }
  EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"earlier.bin", "other 1"},
                                                                      {"empty.bin", "other 2"},
                                                                      {"unwritten.bin", "other 3"},
                                                                      {"mine.bin", "earlier mine"}}));
}

// A run killed anywhere between its claims and its end leaves each name its
// earlier bytes or its new ones: the claims take no name off its file.
TEST(UndoableWrites, AKilledRunLeavesEveryNameItsEarlierOrNewBytes) {
  for (const bool afterFirst : {false, true}) {
    SCOPED_TRACE(afterFirst ? "after the first write" : "after the claims");
    test::TempDir dir;
    dir.WriteText("a.bin", "earlier a");
    dir.WriteText("b.bin", "earlier b");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UndoableWrites writes;
      std::string cause;
      bool ok = writes.Claim(dir / "a.bin", cause) && writes.Claim(dir / "b.bin", cause) && writes.Claim(dir / "c.bin", cause);
      if (ok && afterFirst) ok = Write(dir / "a.bin", "new a");
      if (ok) ::raise(SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::map<std::string, std::string> named;
    std::multiset<std::string> seconds;
    for (const auto& [name, bytes] : Contents(dir.path())) {
      if (name.starts_with(".part-")) {
        seconds.insert(bytes);
      } else {
        named[name] = bytes;
      }
    }
    EXPECT_EQ(named, (std::map<std::string, std::string>{{"a.bin", afterFirst ? "new a" : "earlier a"}, {"b.bin", "earlier b"}}));
    EXPECT_EQ(seconds, (std::multiset<std::string>{"earlier a", "earlier b"}));
  }
}

}  // namespace
}  // namespace tessaly
