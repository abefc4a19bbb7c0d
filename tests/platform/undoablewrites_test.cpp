#include "platform/undoablewrites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

}  // namespace
}  // namespace tessaly
