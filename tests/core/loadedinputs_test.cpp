#include "core/loadedinputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include "core/md5check.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/inputchange.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

TEST(LoadedInputs, ReadSplitsTheHeaderFromTheRestAndHashesTheWhole) {
  test::TempDir dir;
  // Around the 512-byte head and across the 1 MiB read pieces.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{513}, (size_t{3} << 20) + 7}) {
    SCOPED_TRACE(size);
    const auto bytes = test::CodeLikeBytes(size);
    const auto path = dir.Write("f.bin", bytes);
    LoadedInput in;
    ASSERT_EQ(LoadInputFile(path.string(), in), kMd5Ok);
    EXPECT_EQ(in.head.size(), std::min<size_t>(size, 512));
    std::vector<uint8_t> whole = in.head;
    whole.insert(whole.end(), in.body.begin(), in.body.end());
    EXPECT_EQ(whole, bytes);
    EXPECT_EQ(in.md5, Md5Hex(bytes));
  }
  LoadedInput none;
  EXPECT_EQ(LoadInputFile((dir / "missing.bin").string(), none), kMd5OpenFailed);
}

TEST(LoadedInputs, AFileCheckedManyTimesAndTakenIsReadOnce) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(size_t{8} << 20);
  const std::string path = dir.Write("app.bin", bytes).string();
  LoadedInputs run;
  const uint64_t before = test::BytesReadSoFar();
  for (int i = 0; i < 6; ++i) {
    std::string hex;
    ASSERT_EQ(run.Digest(path, hex), kMd5Ok);
    EXPECT_EQ(hex, Md5Hex(bytes));
  }
  LoadedInput taken;
  ASSERT_EQ(run.Take(path, taken), kMd5Ok);
  const uint64_t read = test::BytesReadSoFar() - before;
  EXPECT_LT(read, bytes.size() + bytes.size() / 2) << "read " << read << " bytes for " << bytes.size();
  EXPECT_EQ(taken.md5, Md5Hex(bytes));
  EXPECT_EQ(taken.size(), bytes.size());

  // Taken bytes are handed over: the next look reads the file again.
  LoadedInput again;
  ASSERT_EQ(run.Take(path, again), kMd5Ok);
  EXPECT_EQ(again.md5, taken.md5);
}

// What is taken is either the bytes the digest was computed from or, when
// the file changed after it, the new bytes with their own digest: never new
// bytes under the old digest.
TEST(LoadedInputs, AFileChangedAfterItsDigestIsTakenWithItsNewDigest) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(100000);
  const auto path = dir.Write("app.bin", bytes);
  LoadedInputs run;
  std::string hex;
  ASSERT_EQ(run.Digest(path.string(), hex), kMd5Ok);
  ASSERT_EQ(hex, Md5Hex(bytes));

  SetInputTakenHookForTesting([&](const std::string& taken) {
    EXPECT_EQ(taken, path.string());
    test::ChangeInPlace(path);
  });
  LoadedInput in;
  const int rc = run.Take(path.string(), in);
  SetInputTakenHookForTesting(nullptr);
  ASSERT_EQ(rc, kMd5Ok);
  const std::vector<uint8_t> now = test::ReadAll(path);
  EXPECT_EQ(in.md5, Md5Hex(now));
  EXPECT_NE(in.md5, hex);
  std::vector<uint8_t> whole = in.head;
  whole.insert(whole.end(), in.body.begin(), in.body.end());
  EXPECT_EQ(whole, now);

  // A file gone by then cannot be taken.
  ASSERT_EQ(run.Digest(path.string(), hex), kMd5Ok);
  std::filesystem::remove(path);
  EXPECT_EQ(run.Take(path.string(), in), kMd5OpenFailed);
}


// While names are trusted the check returns once the file is read, with the
// digest its name carries; the digest itself is settled before any output
// is named, and one that differs refuses every output and voids the run.
TEST(TrustedNames, DigestsAreConfirmedBeforeTheFirstOutputIsNamed) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(size_t{6} << 20);
  const std::string good = dir.Write("good-" + Md5Hex(bytes) + ".bin", bytes).string();
  const std::string wrong = dir.Write("wrong-" + std::string(32, '0') + ".bin", bytes).string();
  const auto out = dir / "out.bin";
  const std::vector<uint8_t> content = {1, 2, 3};

  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "the name's digest is the file's" : "the name's digest is another");
    const std::string& path = named ? good : wrong;
    const std::string expected = *Md5OfFileName(path);
    int confirmed = 0;
    TrustedNames trust([&] { ++confirmed; });
    ASSERT_TRUE(NamesTrusted());
    LoadedInputs run;
    std::string hex;
    ASSERT_EQ(run.Trust(path, expected, hex), kMd5Ok);
    EXPECT_EQ(hex, expected);
    LoadedInput taken;
    ASSERT_EQ(run.Take(path, taken), kMd5Ok);
    EXPECT_TRUE(taken.md5Trusted);
    EXPECT_EQ(taken.size(), bytes.size());

    std::string cause;
    EXPECT_EQ(WriteFileChecked(out, content, cause), named) << cause;
    EXPECT_EQ(std::filesystem::exists(out), named);
    EXPECT_EQ(trust.Refuted(), !named);
    EXPECT_EQ(confirmed, named ? 1 : 0);
    if (named) {
      // Confirmed once: later checks wait for their digests again.
      EXPECT_FALSE(NamesTrusted());
      EXPECT_TRUE(WriteFileChecked(out, content));
      EXPECT_EQ(confirmed, 1);
    } else {
      EXPECT_NE(cause.find(wrong + " does not have the MD5 its name carries"), std::string::npos) << cause;
      EXPECT_FALSE(WriteFileChecked(out, content));  // every later output too
    }
    std::filesystem::remove(out);
  }
  // Without trust the gate is gone and the check waits for the digest.
  EXPECT_FALSE(NamesTrusted());
  EXPECT_TRUE(WriteFileChecked(out, content));
  LoadedInputs run;
  std::string hex;
  ASSERT_EQ(run.Digest(wrong, hex), kMd5Ok);
  EXPECT_EQ(hex, Md5Hex(bytes));
}

// Bytes whose digest is still being computed may be dropped at any time: a
// run that holds such bytes settles their digests before it drops them.
TEST(TrustedNames, ARunDropsBytesOnlyOnceTheirDigestIsDone) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(size_t{16} << 20);
  const std::string path = dir.Write("app-" + Md5Hex(bytes) + ".bin", bytes).string();
  const std::string expected = *Md5OfFileName(path);
  TrustedNames trust;
  std::string hex;
  {
    LoadedInputs run;
    ASSERT_EQ(run.Trust(path, expected, hex), kMd5Ok);
  }
  EXPECT_EQ(TrustedDigestsPending(), 0u);
  {
    // A file changed after its check is read again: the old bytes go.
    LoadedInputs run;
    ASSERT_EQ(run.Trust(path, expected, hex), kMd5Ok);
    SetInputTakenHookForTesting([&](const std::string&) { test::ChangeInPlace(path); });
    LoadedInput taken;
    const int rc = run.Take(path, taken);
    SetInputTakenHookForTesting(nullptr);
    ASSERT_EQ(rc, kMd5Ok);
    EXPECT_EQ(TrustedDigestsPending(), 0u);
    EXPECT_FALSE(taken.md5Trusted);
    EXPECT_EQ(taken.md5, Md5Hex(test::ReadAll(path)));
  }
  EXPECT_FALSE(trust.Refuted());
}


// Once the job's name checks are done the digests are confirmed beside the
// packing: the trust ends (and the held log goes out) without waiting for
// an output; a digest that differs still refuses every output.
TEST(TrustedNames, DigestsAreConfirmedOnceTheChecksAreDone) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(size_t{6} << 20);
  const std::string good = dir.Write("good-" + Md5Hex(bytes) + ".bin", bytes).string();
  const std::string wrong = dir.Write("wrong-" + std::string(32, '0') + ".bin", bytes).string();
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "the name's digest is the file's" : "the name's digest is another");
    const std::string& path = named ? good : wrong;
    std::atomic<int> confirmed = 0;
    TrustedNames trust([&] { ++confirmed; });
    LoadedInputs run;
    std::string hex;
    ASSERT_EQ(run.Trust(path, *Md5OfFileName(path), hex), kMd5Ok);
    NameChecksDone();
    NameChecksDone();  // once is enough
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (named && confirmed == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(confirmed, named ? 1 : 0);
    if (named) {
      EXPECT_FALSE(NamesTrusted());
    }
    // A check after the trust ended waits for its digest.
    const std::string other = dir.Write("other-" + Md5Hex(bytes) + ".bin", bytes).string();
    if (named) {
      ASSERT_EQ(run.Trust(other, *Md5OfFileName(other), hex), kMd5Ok);
      EXPECT_EQ(TrustedDigestsPending(), 0u);
    }
    EXPECT_EQ(WriteFileChecked(dir / "out.bin", std::vector<uint8_t>{1}), named);
    EXPECT_EQ(trust.Refuted(), !named);
    EXPECT_EQ(confirmed, named ? 1 : 0);
  }
}

}  // namespace
}  // namespace tessaly
