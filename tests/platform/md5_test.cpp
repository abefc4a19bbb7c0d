#include "platform/md5.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "tests/support/hostileinputs.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

std::string Md5Sum(const std::filesystem::path& p) {
  return test::RunCommand("md5sum " + test::ShellQuote(p.string())).substr(0, 32);
}

TEST(Md5, AgreesWithMd5sum) {
  test::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1023}, size_t{1024}, size_t{300001}}) {
    auto p = dir.Write("f" + std::to_string(size), test::CodeLikeBytes(size));
    std::string hex;
    ASSERT_EQ(Md5HexOfFile(p, hex), kMd5Ok);
    EXPECT_EQ(hex, Md5Sum(p)) << size;
    const std::vector<uint8_t> bytes = test::ReadAll(p);
    EXPECT_EQ(Md5Hex(bytes), hex);
    // In pieces, empty ones among them, at once and on a worker thread.
    const std::span<const uint8_t> all(bytes);
    const size_t cut = size / 3;
    const std::span<const uint8_t> pieces[] = {all.first(cut), all.subspan(cut, 0), all.subspan(cut)};
    EXPECT_EQ(Md5Hex(BytePieces(pieces)), hex) << size;
    BackgroundMd5 background;
    for (const auto piece : pieces) background.Add(piece);
    EXPECT_EQ(background.Finish(), hex) << size;
  }
  std::string empty;
  Md5HexOfFile(dir / "f0", empty);
  EXPECT_EQ(empty, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, MissingFile) {
  std::string hex = "unchanged";
  EXPECT_EQ(Md5HexOfFile("/nonexistent/file", hex), kMd5OpenFailed);
  EXPECT_EQ(hex, "unchanged");
}

// A file that opens but whose read fails has no digest: the failure says
// it could not be read, with the system's text, and no digest is given.
TEST(Md5, FileWhoseReadFailsSaysWhy) {
  test::TempDir dir;
  const std::filesystem::path path = test::MakeUnreadableFile(dir / "unreadable.bin");
  if (path.empty()) GTEST_SKIP() << "no file here opens and then fails its read";
  std::string hex = "unchanged";
  ClearFailure();
  EXPECT_EQ(Md5HexOfFile(path, hex), kMd5ReadFailed);
  EXPECT_EQ(hex, "unchanged");
  EXPECT_EQ(TakeFailure(), path.string() + " cannot be read: Input/output error");
}

}  // namespace
}  // namespace tessaly
