#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>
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

// The reader plans by the size fstat gave at Open(); a file that changes
// afterwards must show as a short read or as bytes left over, never as a
// whole file of the old size.
TEST(Files, ReaderReadsPartsAndNoticesChangedFiles) {
  test::TempDir dir;
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const struct {
    const char* label;
    std::vector<uint8_t> file;
    std::function<void(const fs::path&)> afterOpen;  // changes the file between fstat and read
    std::vector<size_t> parts;                       // read one after another
    bool readsOk;
    bool atEnd;
  } cases[] = {
      {"whole file in parts", data, nullptr, {3, 0, 7}, true, true},
      {"part of a file", data, nullptr, {4}, true, false},
      {"empty file", {}, nullptr, {0}, true, true},
      {"part longer than the file", data, nullptr, {4, 7}, false, true},
      {"file grown after open", data,
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "\x0b\x0c"; }, {10}, true, false},
      {"file shrunk after open", data, [](const fs::path& p) { fs::resize_file(p, 6); }, {10}, false, true},
      {"file emptied after open", data, [](const fs::path& p) { fs::resize_file(p, 0); }, {1}, false, true},
  };
  for (const auto& c : cases) {
    const auto p = dir.Write("r.bin", c.file);
    FileReader reader;
    ASSERT_TRUE(reader.Open(p)) << c.label;
    ASSERT_EQ(reader.size(), c.file.size()) << c.label;
    if (c.afterOpen) c.afterOpen(p);
    std::vector<uint8_t> got;
    bool ok = true;
    for (size_t n : c.parts) {
      std::vector<uint8_t> part(n, 0xEE);
      ok = ok && reader.ReadExact(part);
      if (ok) got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(ok, c.readsOk) << c.label;
    if (ok) {
      EXPECT_EQ(got, std::vector<uint8_t>(c.file.begin(), c.file.begin() + static_cast<ptrdiff_t>(got.size())))
          << c.label;
    }
    EXPECT_EQ(reader.AtEnd(), c.atEnd) << c.label;
  }

  FileReader missing;
  EXPECT_FALSE(missing.Open(dir / "missing"));
  uint8_t byte = 0;
  EXPECT_FALSE(missing.ReadExact(std::span(&byte, 1)));
  // A device is no input file: it is refused at the open.
  FileReader device;
  EXPECT_FALSE(device.Open("/dev/null"));
  EXPECT_FALSE(device.size());
}

// The huge-page request is a hint on the reserved room only: the buffer
// holds what is written to it, small or large.
TEST(Files, FreshBuffersHoldWhatIsWritten) {
  for (const size_t size : {size_t{0}, size_t{100}, size_t{4} << 20, (size_t{5} << 20) + 17}) {
    std::vector<uint8_t> buffer;
    ReserveFreshBuffer(buffer, size);
    EXPECT_GE(buffer.capacity(), size);
    EXPECT_TRUE(buffer.empty());
    buffer.resize(size);
    for (size_t i = 0; i < size; i += 4093) buffer[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i)) << size;
  }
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
