#include "core/loadedinputs.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "core/md5check.h"
#include "platform/md5.h"
#include "platform/sidebyside.h"
#include "tests/support/allocationlimit.h"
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

// Files read ahead side by side are held as if each had been looked at: the
// looks that follow read nothing more, get the same digests and bytes, and
// still see a change made since. What is not a regular file, is missing or
// is over the limit is left for its own look, which says why.
TEST(LoadedInputs, FilesReadAheadAreHeldAsTheirLooksWouldHoldThem) {
  test::TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> contents;
  for (int k = 0; k < 5; ++k) {
    contents.push_back(test::CodeLikeBytes((size_t{1} << 20) + 4096 * k, k + 1));
    paths.push_back(dir.Write("f" + std::to_string(k) + ".bin", contents.back()).string());
  }
  const std::string fifo = (dir.path() / "fifo.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.Write("big.bin", test::CodeLikeBytes(size_t{2} << 20, 9)).string();
  const InputLimit limit{.bytes = size_t{3} << 19, .what = "the flash of the layout"};
  std::vector<std::string> all = paths;
  all.insert(all.end(), {fifo, (dir.path() / "missing.bin").string(), big});

  LoadedInputs run;
  const uint64_t before = test::BytesReadSoFar();
  run.ReadAhead(all, limit, UINT64_MAX);
  uint64_t total = 0;
  for (const auto& bytes : contents) total += bytes.size();
  EXPECT_LT(test::BytesReadSoFar() - before, total + total / 4);
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    ASSERT_NE(run.Held(paths[k]), nullptr);
    std::string hex;
    ASSERT_EQ(run.Digest(paths[k], hex, limit), kMd5Ok);
    EXPECT_EQ(hex, Md5Hex(contents[k]));
  }
  EXPECT_LT(test::BytesReadSoFar() - before, total + total / 4) << "a look read a file read ahead again";
  EXPECT_EQ(run.Held(fifo), nullptr);
  EXPECT_EQ(run.Held(big), nullptr);
  std::string hex;
  EXPECT_EQ(run.Digest(fifo, hex, limit), kMd5OpenFailed);
  EXPECT_EQ(run.Digest(big, hex, limit), kMd5OpenFailed);
  ClearFailure();

  // A change after the read ahead is seen by the look that follows.
  test::ChangeInPlace(paths[0]);
  LoadedInput taken;
  ASSERT_EQ(run.Take(paths[0], taken), kMd5Ok);
  EXPECT_NE(taken.md5, Md5Hex(contents[0]));
  EXPECT_EQ(taken.md5, Md5Hex(*ReadWholeFile(paths[0])));
  ASSERT_EQ(run.Take(paths[1], taken), kMd5Ok);
  EXPECT_EQ(taken.md5, Md5Hex(contents[1]));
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

// A run holds its files to a limit before reading them, and lends what it
// holds, unchanged, without reading the file again.
TEST(LoadedInputs, FilesOverTheLimitAreNotReadAndHeldBytesAreLent) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes(5000);
  const std::string path = dir.Write("app.bin", bytes).string();
  const InputLimit flash{.bytes = 4999, .what = "the flash of the layout"};
  LoadedInputs run;
  std::string hex;
  LoadedInput in;
  ClearFailure();
  const uint64_t before = test::BytesReadSoFar();
  EXPECT_EQ(run.Digest(path, hex, flash), kMd5OpenFailed);
  EXPECT_EQ(TakeFailure(), path + " is 5000 bytes, larger than the flash of the layout (4999 bytes)");
  EXPECT_EQ(run.Take(path, in, flash), kMd5OpenFailed);
  EXPECT_LT(test::BytesReadSoFar() - before, 512u);  // /proc/self/io's own text
  EXPECT_EQ(run.Held(path), nullptr);

  ASSERT_EQ(run.Digest(path, hex, InputLimit{.bytes = 5000, .what = ""}), kMd5Ok);
  const uint64_t read = test::BytesReadSoFar();
  const LoadedInput* held = run.Held(path);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->md5, Md5Hex(bytes));
  EXPECT_EQ(held->size(), bytes.size());
  EXPECT_LT(test::BytesReadSoFar() - read, 256u);
  // A file changed since it was read is no longer lent.
  test::ChangeInPlace(path);
  EXPECT_EQ(run.Held(path), nullptr);
}

// An input whose bytes there is no memory to hold has not been compared:
// every look throws, with a cause that says how many bytes, never refuses
// it as unreadable nor as a file whose MD5 does not match its name. Nothing
// is kept or noted, and the same file passes once the memory is there.
TEST(LoadedInputs, AnInputWithoutMemoryThrowsInsteadOfFailingItsCheck) {
  test::TempDir dir;
  const auto bytes = test::CodeLikeBytes((size_t{1} << 20) + 5000);
  const std::string path = dir.Write("app-" + Md5Hex(bytes) + ".bin", bytes).string();
  const std::string cause =
      "out of memory: could not allocate " + std::to_string(bytes.size() - 512) + " bytes for reading " + path;
  LoadedInputs run;
  const auto thrown = [&](const std::function<void()>& look) {
    try {
      look();
    } catch (const OutOfMemoryError& e) {
      return OutOfMemoryCauseOf(e);
    }
    return std::string("nothing thrown");
  };
  {
    test::AllocationLimit limit(size_t{1} << 20);
    ClearFailure();
    LoadedInput in;
    EXPECT_EQ(thrown([&] { LoadInputFile(path, in); }), cause);
    EXPECT_EQ(in.size(), 0u);
    EXPECT_EQ(thrown([&] { CheckMd5FileName(true, path, &run); }), cause);
    EXPECT_EQ(run.Held(path), nullptr);
    LoadedInput taken;
    EXPECT_EQ(thrown([&] { run.Take(path, taken); }), cause);
    EXPECT_EQ(TakeFailure(), "");
  }
  EXPECT_EQ(CheckMd5FileName(true, path, &run), 0);
  LoadedInput taken;
  ASSERT_EQ(run.Take(path, taken), kMd5Ok);
  EXPECT_EQ(taken.md5, Md5Hex(bytes));
}

// A read ahead holds no more than its budget: the files in order while they
// fit (weighed without their headers, as the flash weighs them), a later,
// smaller one that still fits too; the rest is read by its own look.
TEST(LoadedInputs, AReadAheadHoldsNoMoreThanItsBudget) {
  test::TempDir dir;
  const uint64_t kib = 1024;
  const uint64_t sizes[] = {512 + 1024 * kib, 512 + 1024 * kib, 512 + 1024 * kib, 512 + 1024 * kib, 512 + 100 * kib};
  std::vector<std::string> paths;
  for (size_t k = 0; k < std::size(sizes); ++k)
    paths.push_back(dir.Write("f" + std::to_string(k) + ".bin", test::CodeLikeBytes(sizes[k], int(k))).string());
  const InputLimit limit{.bytes = 4096 * kib, .what = "the flash of the layout", .headerBytes = 512};
  LoadedInputs run;
  SetHelperShareForTesting(3);  // a machine of one core has no helper to read with
  const uint64_t before = test::BytesReadSoFar();
  run.ReadAhead(paths, limit, 2048 * kib + 150 * kib);
  SetHelperShareForTesting(std::nullopt);
  EXPECT_LT(test::BytesReadSoFar() - before, 2200 * kib);
  const bool held[] = {true, true, false, false, true};
  for (size_t k = 0; k < paths.size(); ++k) {
    EXPECT_EQ(run.Held(paths[k]) != nullptr, held[k]) << paths[k];
  }
  std::string hex;
  ASSERT_EQ(run.Digest(paths[3], hex, limit), kMd5Ok);
  EXPECT_EQ(hex, Md5Hex(test::CodeLikeBytes(sizes[3], 3)));
}

// Files looked at in order, as a folder job tries them, each kept while a
// row holds it and let go once a later one replaces it: the read ahead goes
// on past its first window (a look that finds its file not yet held reads
// it and the files after it side by side), each file is read once, and
// what the run holds never goes past the budget.
TEST(LoadedInputs, AReadAheadReadsWindowAfterWindowWithinItsBudget) {
  test::TempDir dir;
  const uint64_t kib = 1024;
  const InputLimit limit{.bytes = 4096 * kib, .what = "the flash of the layout", .headerBytes = 512};
  std::vector<std::string> paths;
  std::vector<std::string> digests;
  for (int k = 0; k < 13; ++k) {
    const auto bytes = test::CodeLikeBytes(512 + 1024 * kib, k + 1);
    digests.push_back(Md5Hex(bytes));
    paths.push_back(dir.Write("build" + std::to_string(k) + ".bin", bytes).string());
  }
  const uint64_t budget = 3 * 1024 * kib;
  // What the run holds, weighed as the budget weighs it.
  LoadedInputs run;
  const auto held = [&] {
    uint64_t bytes = 0;
    for (const std::string& path : paths)
      if (const LoadedInput* in = run.Held(path)) bytes += in->size() - 512;
    return bytes;
  };
  SetHelperShareForTesting(3);  // a machine of one core has no helper to read with
  const uint64_t before = test::BytesReadSoFar();
  run.ReadAhead(paths, limit, budget);
  EXPECT_LE(held(), budget);
  size_t unread = 0;  // files not yet held at their look
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(paths[k]);
    if (run.Held(paths[k]) == nullptr) ++unread;
    std::string hex;
    ASSERT_EQ(run.Digest(paths[k], hex, limit), kMd5Ok);
    EXPECT_EQ(hex, digests[k]);
    EXPECT_LE(held(), budget);
    // The row takes this one; the one it held before goes.
    if (k > 0) run.Forget(paths[k - 1]);
  }
  SetHelperShareForTesting(std::nullopt);
  // A first window of three, then windows of two beside the one kept: the
  // look that starts a window finds its file not yet held, the next finds it.
  EXPECT_LE(unread, paths.size() / 2) << "the read ahead stopped after its first window";
  const uint64_t total = paths.size() * (512 + 1024 * kib);
  EXPECT_LT(test::BytesReadSoFar() - before, total + total / 8) << "a file was read twice";
  LoadedInput taken;
  ASSERT_EQ(run.Take(paths.back(), taken), kMd5Ok);
  EXPECT_EQ(taken.md5, digests.back());
}

// The budget is for everything the run holds or has handed over: what a
// look kept and what was taken leave less for reading ahead, and a look
// that reads its file beyond the budget lets go of the files read ahead
// furthest on, which their own looks then read again with the same result.
TEST(LoadedInputs, WhatTheRunKeepsOrTookLeavesLessToReadAhead) {
  test::TempDir dir;
  const uint64_t kib = 1024;
  const InputLimit limit{.bytes = 4096 * kib, .what = "the flash of the layout", .headerBytes = 512};
  const auto file = [&](const std::string& name, int seed) {
    return dir.Write(name, test::CodeLikeBytes(512 + 1024 * kib, seed)).string();
  };
  const std::string kept = file("kept.bin", 1);
  const std::string taken = file("taken.bin", 2);
  std::vector<std::string> paths;
  for (int k = 0; k < 4; ++k) paths.push_back(file("f" + std::to_string(k) + ".bin", 10 + k));
  SetHelperShareForTesting(3);

  // 1 MiB kept, 1 MiB taken: a budget of 4 MiB leaves two to read ahead.
  LoadedInputs run;
  std::string hex;
  ASSERT_EQ(run.Digest(kept, hex, limit), kMd5Ok);
  LoadedInput out;
  ASSERT_EQ(run.Take(taken, out, limit), kMd5Ok);
  run.ReadAhead(paths, limit, 4 * 1024 * kib);
  const bool first[] = {true, true, false, false};
  for (size_t k = 0; k < paths.size(); ++k) EXPECT_EQ(run.Held(paths[k]) != nullptr, first[k]) << paths[k];

  // A file outside the plan read now: the run lets go of the one read ahead
  // furthest on (f1) to stay within the budget.
  const std::string other = file("other.bin", 3);
  ASSERT_EQ(run.Digest(other, hex, limit), kMd5Ok);
  EXPECT_NE(run.Held(other), nullptr);
  EXPECT_NE(run.Held(paths[0]), nullptr);
  EXPECT_EQ(run.Held(paths[1]), nullptr);
  ASSERT_EQ(run.Digest(paths[1], hex, limit), kMd5Ok);
  EXPECT_EQ(hex, Md5Hex(test::CodeLikeBytes(512 + 1024 * kib, 11)));
  SetHelperShareForTesting(std::nullopt);
}

// A read ahead that cannot have a helper thread (none left in the share,
// or its thread cannot start) or the memory for a file leaves no trace:
// nothing held, nothing thrown, the note as it was; each
// look then reads its file as without it.
TEST(LoadedInputs, AReadAheadWithoutAThreadOrMemoryLeavesNoTrace) {
  test::TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::string> digests;
  for (int k = 0; k < 4; ++k) {
    const auto bytes = test::CodeLikeBytes((size_t{1} << 20) + 4096 * k, k + 1);
    digests.push_back(Md5Hex(bytes));
    paths.push_back(dir.Write("f" + std::to_string(k) + ".bin", bytes).string());
  }
  const struct {
    const char* what;
    std::optional<size_t> places;
    std::function<void()> startHook;
    uint64_t allocationLimit;
    bool readsNothing;
  } cases[] = {
      {"no helper left", 0, {}, 0, true},
      {"no memory for a thread", 7, [] { throw std::bad_alloc(); }, 0, true},
      {"no thread", 7, [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       0, true},
      {"no memory for the files", 7, {}, size_t{512} << 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetHelperShareForTesting(c.places);
    SetHelperStartHookForTesting(c.startHook);
    LoadedInputs run;
    ClearFailure();
    NoteFailure("an earlier step's cause");
    const uint64_t before = test::BytesReadSoFar();
    {
      std::optional<test::AllocationLimit> limit;
      if (c.allocationLimit != 0) limit.emplace(c.allocationLimit);
      run.ReadAhead(paths, {}, UINT64_MAX);
    }
    if (c.readsNothing) {
      EXPECT_LT(test::BytesReadSoFar() - before, 4096u);
    }
    SetHelperShareForTesting(std::nullopt);
    SetHelperStartHookForTesting(nullptr);
    EXPECT_EQ(TakeFailure(), "an earlier step's cause");
    for (size_t k = 0; k < paths.size(); ++k) {
      EXPECT_EQ(run.Held(paths[k]), nullptr) << paths[k];
      std::string hex;
      ASSERT_EQ(run.Digest(paths[k], hex), kMd5Ok);
      EXPECT_EQ(hex, digests[k]);
    }
  }
}

}  // namespace
}  // namespace tessaly
