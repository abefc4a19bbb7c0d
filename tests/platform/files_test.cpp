#include "platform/files.h"

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

TEST(Files, ReadWholeAndPrefix) {
  test::TempDir dir;
  auto p = dir.WriteText("a.bin", "abc");
  EXPECT_EQ(ReadWholeFile(p), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(ReadFilePrefix(p, 5), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));
  EXPECT_EQ(ReadFilePrefix(p, 2), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_FALSE(ReadWholeFile(dir / "missing"));
  EXPECT_FALSE(ReadFilePrefix(dir / "missing", 4));
}

TEST(Files, ReadOnlyInputIsReadable) {
  test::TempDir dir;
  auto p = dir.WriteText("ro.bin", "xyz");
  std::filesystem::permissions(p, std::filesystem::perms::owner_read);
  EXPECT_EQ(ReadWholeFile(p)->size(), 3u);
}

TEST(Files, CheckedWriteAndFailure) {
  test::TempDir dir;
  const std::vector<uint8_t> data{1, 2, 3};
  EXPECT_TRUE(WriteFileChecked(dir / "out.bin", data));
  EXPECT_EQ(test::ReadAll(dir / "out.bin"), data);
  EXPECT_FALSE(WriteFileChecked(dir / "no/such/folder/out.bin", data));
}

TEST(Files, FullDiskRemovesPartialFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CheckedFileWriter w;
  ASSERT_TRUE(w.Open("/dev/full"));
  std::vector<uint8_t> big(1 << 16, 0xAB);
  w.Write(big);
  EXPECT_FALSE(w.Commit());
}

TEST(Files, UncommittedWriterLeavesNothing) {
  test::TempDir dir;
  {
    CheckedFileWriter w;
    ASSERT_TRUE(w.Open(dir / "partial.bin"));
    ASSERT_TRUE(w.WriteZeros(10));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "partial.bin"));
}

}  // namespace
}  // namespace tessaly
