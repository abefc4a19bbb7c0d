/*
 * Runs one test body against both SettingsStore implementations, chosen by the bool parameter. It
 * checks that a value written is read back whatever the case of its section and key, and that a
 * path with a "." step names the same file. It checks that malformed sections, keys and values are
 * refused, and that Remove clears the file and still succeeds when repeated. A separate test
 * checks that the memory store neither reads nor changes a file already on disk.
 */
#include "app/settingsstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/files.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

// Both stores must answer alike: a job and an interactive run read the same
// settings the same way.
class SettingsStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // true builds the file store and false the memory store, matching the "File" and "Memory"
    // names the suite's name generator gives them.
    if (GetParam()) {
      store_ = std::make_unique<FileSettingsStore>();
    } else {
      store_ = std::make_unique<MemorySettingsStore>();
    }
  }
  test::TempDir dir_;
  std::unique_ptr<SettingsStore> store_;
};

TEST_P(SettingsStoreTest, ReadsWhatWasWrittenWithoutRegardToCaseAndRemovesTheFile) {
  const auto file = dir_.path() / "PackSetting.ini";
  EXPECT_EQ(store_->Read(file, "PackFile", "PACK_IC_TYPE", "dflt"), "dflt");
  ASSERT_TRUE(store_->Write(file, "PackFile", "PACK_IC_TYPE", "395580"));
  ASSERT_TRUE(store_->Write(file, "packfile", "pack_ic_type", "395581"));
  EXPECT_EQ(store_->Read(file, "PACKFILE", "Pack_IC_Type", ""), "395581");
  // Same file through a "." step: the second write must be found, so the store is expected to key
  // on the file it names, not on the path text.
  EXPECT_EQ(store_->Read(dir_.path() / "." / "PackSetting.ini", "PackFile", "PACK_IC_TYPE", ""), "395581");
  EXPECT_EQ(store_->Read(dir_.path() / "Other.ini", "PackFile", "PACK_IC_TYPE", "none"), "none");
  EXPECT_EQ(store_->Read(file, "FileSelect", "PACK_IC_TYPE", "none"), "none");

  // An empty section or key, a key holding '=' or a value holding a line break must each be
  // refused with false.
  EXPECT_FALSE(store_->Write(file, "", "k", "v"));
  EXPECT_FALSE(store_->Write(file, "s", "", "v"));
  EXPECT_FALSE(store_->Write(file, "s", "k=x", "v"));
  EXPECT_FALSE(store_->Write(file, "s", "k", "a\r\nb"));

  EXPECT_TRUE(store_->Remove(file));
  EXPECT_EQ(store_->Read(file, "PackFile", "PACK_IC_TYPE", "gone"), "gone");
  // Removing a file that is already gone still reports success.
  EXPECT_TRUE(store_->Remove(file));
}

INSTANTIATE_TEST_SUITE_P(Stores, SettingsStoreTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(MemorySettingsStore, NeverTouchesTheDisk) {
  test::TempDir dir;
  const auto file = dir.path() / "PackSetting.ini";
  dir.WriteText("PackSetting.ini", "[PackFile]\r\nPACK_IC_TYPE=1\r\n");
  MemorySettingsStore store;
  EXPECT_EQ(store.Read(file, "PackFile", "PACK_IC_TYPE", "none"), "none");
  ASSERT_TRUE(store.Write(file, "PackFile", "PACK_IC_TYPE", "2"));
  ASSERT_TRUE(store.Remove(file));
  const auto bytes = ReadWholeFile(file);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "[PackFile]\r\nPACK_IC_TYPE=1\r\n");
}

}  // namespace
}  // namespace tessaly
