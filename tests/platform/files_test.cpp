#include "platform/files.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "tests/support/filesizelimit.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReadWholeAndPrefix) {
  test::TempDir dir;
  auto p = dir.WriteText("a.bin", "abc");
  EXPECT_EQ(ReadWholeFile(p), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(ReadFilePrefix(p, 5), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));
  EXPECT_EQ(ReadFilePrefix(p, 2), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_FALSE(ReadWholeFile(dir / "missing"));
  EXPECT_FALSE(ReadFilePrefix(dir / "missing", 4));
}

// Regular files are read into a buffer of the size fstat gives; other
// files report no size and are read to their end all the same.
TEST(Files, WholeFilesOfEverySizeAndKind) {
  test::TempDir dir;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{65537}, size_t{3000001}}) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const auto p = dir.Write("f" + std::to_string(size), data);
    EXPECT_EQ(ReadWholeFile(p), data) << size;
  }
  const auto status = ReadWholeFile("/proc/self/status");  // fstat says 0 bytes
  ASSERT_TRUE(status);
  EXPECT_GT(status->size(), 100u);
  EXPECT_EQ(std::string(status->begin(), status->begin() + 5), "Name:");
  EXPECT_FALSE(ReadWholeFile(dir.path()));  // a folder opens but does not read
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

// A file-size limit stands in for a full disk: the write fails with EFBIG
// on any machine, with or without /dev/full.
TEST(Files, FullDiskRemovesPartialFile) {
  test::TempDir dir;
  const std::vector<uint8_t> big(1 << 16, 0xAB);
  const struct {
    const char* label;
    std::function<bool(const fs::path&)> write;
  } cases[] = {
      {"one checked write", [&](const fs::path& p) { return WriteFileChecked(p, big); }},
      {"a writer in pieces",
       [&](const fs::path& p) {
         CheckedFileWriter w;
         if (!w.Open(p)) return true;  // reported below as a wrong result
         w.Write(std::span<const uint8_t>(big).first(1000));
         w.WriteZeros(big.size());
         w.Write(big);
         return w.Commit();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path p = dir / "partial.bin";
    {
      test::FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.ok());
      EXPECT_FALSE(c.write(p));
    }
    EXPECT_FALSE(fs::exists(p)) << "the partial file was left behind";
    // Below the limit the same write succeeds.
    EXPECT_TRUE(WriteFileChecked(p, big));
    EXPECT_EQ(fs::file_size(p), big.size());
    fs::remove(p);
  }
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
