/*
 * Tests the check that a file name carries the MD5 of its contents, the direct digest comparison,
 * and file-name extraction from paths. CheckMd5FileName returns 0 on a match, 200 on a wrong
 * digest, 201 when no 32-character digest follows the last dash, and 206 for a missing file. With
 * the flag off or an empty path, it returns 0 without looking.
 */
#include "core/md5check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

TEST(Md5NameCheck, Cases) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(3000);
  const std::string md5 = Md5Hex(bytes);
  std::string upper = md5;
  // The upper-case copy gets 200, so the digest in the name is compared as lower-case hex, without
  // folding case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const struct {
    const char* label;
    std::string name;  // "" = empty path
    bool write;
    bool flag;
    int result;
  } cases[] = {
      {"good name", "app-" + md5 + ".bin", true, true, 0},
      {"upper-case digest", "app-" + upper + ".bin", true, true, 200},
      {"exactly 32 after dash", "app-" + md5, true, true, 0},
      {"31 characters", "app-" + md5.substr(0, 31), true, true, 201},
      {"dashes in stem", "my-app-v1-" + md5 + ".bin", true, true, 0},
      {"dash and short suffix after digest", "app-" + md5 + "-v2.bin", true, true, 201},
      {"no dash", "app.bin", true, true, 201},
      {"wrong digest", "app-" + std::string(32, '0') + ".bin", true, true, 200},
      {"missing file", "gone-" + md5 + ".bin", false, true, 206},
      {"empty path", "", false, true, 0},
      {"flag off", "app.bin", true, false, 0},
      {"flag off, missing file", "gone.bin", false, false, 0},
  };
  for (const auto& c : cases) {
    std::string path;
    // An empty name leaves the path empty, so the check sees "" rather than the temporary
    // directory.
    if (!c.name.empty()) {
      path = (dir / c.name).string();
      if (c.write) dir.Write(c.name, bytes);
    }
    EXPECT_EQ(CheckMd5FileName(c.flag, path), c.result) << c.label;
  }
}

TEST(Md5NameCheck, EmptyFileHasTheDigestOfEmptyInput) {
  test::TempDir dir;
  // The file name holds the digest that the test name describes.
  auto p = dir.Write("e-d41d8cd98f00b204e9800998ecf8427e.bin", std::vector<uint8_t>{});
  EXPECT_EQ(VerifyFileMD5(p.string(), "d41d8cd98f00b204e9800998ecf8427e"), 0);
  EXPECT_EQ(CheckMd5FileName(true, p.string()), 0);
  // The expected digest is compared case-sensitively, so the upper-case form gives -8.
  EXPECT_EQ(VerifyFileMD5(p.string(), "D41D8CD98F00B204E9800998ECF8427E"), -8);
  EXPECT_EQ(VerifyFileMD5((dir / "x").string(), ""), -1);
}

// Every check reads the file: a change, even one at the same size and
// within the same clock step as the write before it, is seen.
TEST(Md5NameCheck, ChangedFilesAreHashedAgain) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(5000);
  auto other = bytes;
  // Flipping one byte keeps the size at 5000 but changes the digest.
  other[100] ^= 0xFF;
  const std::string md5 = Md5Hex(bytes);
  const auto p = dir.Write("app-" + md5 + ".bin", bytes).string();

  EXPECT_EQ(VerifyFileMD5(p, md5), 0);
  dir.Write("app-" + md5 + ".bin", other);
  // -8 after rewriting the same name at the same size shows the bytes were read again, not a
  // remembered result.
  EXPECT_EQ(VerifyFileMD5(p, md5), -8);
  dir.Write("app-" + md5 + ".bin", bytes);
  EXPECT_EQ(VerifyFileMD5(p, md5), 0);
  std::filesystem::remove(p);
  EXPECT_EQ(VerifyFileMD5(p, md5), kMd5OpenFailed);
}

TEST(Md5NameCheck, FileNameFromPathSplitsBothSeparators) {
  // Both backslash and slash count as separators; a bare name comes back whole, and an empty path
  // gives an empty name.
  EXPECT_EQ(GetFileNameFromPath("C:\\fw\\app.bin"), "app.bin");
  EXPECT_EQ(GetFileNameFromPath("/tmp/x/app.bin"), "app.bin");
  EXPECT_EQ(GetFileNameFromPath("app.bin"), "app.bin");
  EXPECT_EQ(GetFileNameFromPath(""), "");
}

}  // namespace
}  // namespace tessaly
