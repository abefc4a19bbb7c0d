#include "platform/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/failure.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/hostileinputs.h"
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

// fstat gives 0 bytes for an empty file and for one that states no length;
// a read tells them apart, and a read that fails is said as the system
// says it, in the check for emptiness and in a prefix read alike.
TEST(Files, AFileOfSizeZeroIsEmptyOnlyWhenItsReadSaysSo) {
  test::TempDir dir;
  dir.WriteText("empty", "");
  const fs::path unreadable = test::MakeUnreadableFile(dir / "unreadable");
  const std::string eio = unreadable.string() + " cannot be read: Input/output error";
  const struct {
    const char* what;
    fs::path path;
    std::optional<std::string> why;
  } cases[] = {
      {"empty", dir / "empty", std::nullopt},
      {"stating no length, with bytes", "/proc/self/status", std::nullopt},
      {"its read fails", unreadable, eio},
      {"missing", dir / "missing", (dir / "missing").string() + " cannot be opened: No such file or directory"},
      {"a folder", dir.path(), dir.path().string() + " is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.path.empty() || (!fs::exists(c.path) && c.why == std::nullopt)) continue;  // not on this machine
    EXPECT_EQ(WhyEmptyFileCannotBeRead(c.path), c.why);
  }
  if (unreadable.empty()) return;
  ClearFailure();
  EXPECT_EQ(ReadFilePrefix(unreadable, 512), std::nullopt);
  EXPECT_EQ(TakeFailure(), eio);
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
    EXPECT_NO_THROW(ReserveFreshBuffer(buffer, size, "a buffer"));
    EXPECT_GE(buffer.capacity(), size);
    EXPECT_TRUE(buffer.empty());
    buffer.resize(size);
    for (size_t i = 0; i < size; i += 4093) buffer[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(buffer[i], static_cast<uint8_t>(i)) << size;
  }
}

// The one guard of a run-sized allocation: what the limit refuses is never
// tried, what the system refuses is caught, and either way the run's catch
// gets an OutOfMemoryError with the bytes asked for and what for. Anything
// else the allocation throws is not a lack of memory and passes through.
TEST(Files, ARunAllocationThatCannotBeHadThrowsItsCause) {
  // What `allocate` threw as the guard passes it on; nullopt when nothing.
  const auto thrownBy = [](auto&& allocate) -> std::optional<OutOfMemoryError> {
    try {
      allocate();
    } catch (const OutOfMemoryError& e) {
      return e;
    }
    return std::nullopt;
  };
  const std::string cause = "out of memory: could not allocate 4096 bytes for the image of a.bin";
  bool tried = false;
  {
    test::AllocationLimit limit(4096);
    const auto refused = thrownBy([&] { AllocateForRun(4096, "the image of a.bin", [&] { tried = true; }); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->bytes(), 4096u);
    EXPECT_EQ(OutOfMemoryCauseOf(*refused), cause);
    EXPECT_FALSE(tried);
    EXPECT_FALSE(thrownBy([&] { AllocateForRun(4095, "x", [&] { tried = true; }); }));
    EXPECT_TRUE(tried);
    std::vector<uint8_t> buffer;
    const auto fresh = thrownBy([&] { ReserveFreshBuffer(buffer, 4096, "the image of a.bin"); });
    ASSERT_TRUE(fresh);
    EXPECT_EQ(OutOfMemoryCauseOf(*fresh), cause);
    EXPECT_EQ(buffer.capacity(), 0u);
  }
  const auto thrown = thrownBy([] { AllocateForRun(4096, "the image of a.bin", [] { throw std::bad_alloc(); }); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(OutOfMemoryCauseOf(*thrown), cause);
  const auto tooLong = thrownBy([] {
    AllocateForRun(4096, "the image of a.bin", [] { std::vector<uint8_t>().reserve(std::vector<uint8_t>().max_size() + 1); });
  });
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(OutOfMemoryCauseOf(*tooLong), cause);
  const uint64_t huge = uint64_t{1} << 63;  // more than the address space holds: never tried
  tried = false;
  const auto tooLarge = thrownBy([&] { AllocateForRun(huge, "y", [&] { tried = true; }); });
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->bytes(), huge);
  EXPECT_FALSE(tried);
  EXPECT_THROW(AllocateForRun(1, "z", [] { throw std::runtime_error("not memory"); }), std::runtime_error);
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
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the partial file was left behind";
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

// The names in a folder, sorted; temporaries included.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever is at the final name is replaced in one step, never written
// through: a symlink there is replaced by the file, and a folder there is
// an error that leaves it as it was.
TEST(Files, WriterReplacesWhatIsAtTheNameAndNeverWritesThroughIt) {
  const std::vector<uint8_t> data{1, 2, 3, 4};
  const struct {
    const char* label;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    bool written;
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"an old file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "old"; }, true},
      {"a symlink to a file outside", [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "victim", at);
       }, true},
      {"a dangling symlink", [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside / "nothing-yet", at);
       }, true},
      {"a symlink to a folder outside", [](const fs::path& at, const fs::path& outside) {
         fs::create_symlink(outside, at);
       }, true},
      {"an empty folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
      {"a folder with a file", [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         std::ofstream(at / "keep") << "keep";
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    std::ofstream(outside / "victim") << "victim";
    const fs::path at = out / "file.bin";
    c.plant(at, outside);
    const std::vector<std::string> before = Names(out);

    EXPECT_EQ(WriteFileChecked(at, data), c.written);
    EXPECT_EQ(Names(outside), (std::vector<std::string>{"victim"}));
    EXPECT_EQ(test::ReadAll(outside / "victim"), (std::vector<uint8_t>{'v', 'i', 'c', 't', 'i', 'm'}));
    if (c.written) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
      EXPECT_EQ(test::ReadAll(at), data);
      EXPECT_EQ(Names(out), (std::vector<std::string>{"file.bin"}));
    } else {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
      EXPECT_EQ(Names(out), before);
    }
  }
}

// A write that fails half-way leaves the old file as it was and no
// temporary file behind.
TEST(Files, FailedWriteKeepsTheOldFile) {
  test::TempDir dir;
  const fs::path p = dir / "keep.bin";
  std::ofstream(p) << "old";
  const std::vector<uint8_t> big(1 << 16, 0xCD);
  {
    test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(WriteFileChecked(p, big));
  }
  EXPECT_EQ(test::ReadAll(p), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"keep.bin"}));
}

// A process killed while it writes (here by SIGXFSZ at a file-size limit)
// leaves at most its temporary file: the final name keeps its old content.
TEST(Files, KilledWriterLeavesTheFinalNameAlone) {
  test::TempDir dir;
  const fs::path p = dir / "image-0123456789abcdef0123456789abcdef.bin";
  std::ofstream(p) << "old";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit {4096, 4096};
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<uint8_t> big(1 << 16, 0xEF);
    WriteFileChecked(p, big);
    ::_exit(0);  // not reached: the write past the limit ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(test::ReadAll(p), (std::vector<uint8_t>{'o', 'l', 'd'}));
  const std::vector<std::string> names = Names(dir.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".part-", 0), 0u) << names[0];
  EXPECT_EQ(names[0].find("0123456789abcdef"), std::string::npos) << "a temporary's name promises nothing";
}

TEST(Files, NewFilesGetTheUsualModeOrTheOneSet) {
  test::TempDir dir;
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(WriteFileChecked(dir / "plain.bin", std::vector<uint8_t>{1}));
  CheckedFileWriter w;
  ASSERT_TRUE(w.Open(dir / "kept.bin"));
  EXPECT_TRUE(w.SetMode(0640));
  EXPECT_TRUE(w.Commit());
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "plain.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dir / "kept.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A file named after its own content: opened in its folder, finished, then
// named. Two writers of one name each write a file of their own, and the
// name ends up with one whole content.
TEST(Files, FilesNamedWhenFinishedAndWritersOfOneName) {
  test::TempDir dir;
  CheckedFileWriter named;
  ASSERT_TRUE(named.OpenIn(dir.path()));
  ASSERT_TRUE(named.Write(std::vector<uint8_t>{7, 7}));
  ASSERT_TRUE(named.Finish());
  EXPECT_TRUE(fs::exists(named.temporaryPath()));
  ASSERT_TRUE(named.Commit(dir / "seven.bin"));
  EXPECT_EQ(test::ReadAll(dir / "seven.bin"), (std::vector<uint8_t>{7, 7}));

  CheckedFileWriter unnamed;
  ASSERT_TRUE(unnamed.OpenIn(dir.path()));
  ASSERT_TRUE(unnamed.WriteZeros(3));
  EXPECT_FALSE(unnamed.Commit());  // no final name was ever given

  CheckedFileWriter a;
  CheckedFileWriter b;
  ASSERT_TRUE(a.Open(dir / "shared.bin"));
  ASSERT_TRUE(b.Open(dir / "shared.bin"));
  EXPECT_NE(a.temporaryPath(), b.temporaryPath());
  ASSERT_TRUE(a.Write(std::vector<uint8_t>(5000, 0xAA)));
  ASSERT_TRUE(b.Write(std::vector<uint8_t>(3000, 0xBB)));
  ASSERT_TRUE(b.Commit());
  ASSERT_TRUE(a.Commit());
  EXPECT_EQ(test::ReadAll(dir / "shared.bin"), std::vector<uint8_t>(5000, 0xAA));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"seven.bin", "shared.bin"}));
}

// The outputs of a run take their names together or not at all: until the
// commit only temporaries exist, and a set dropped before it (a run that
// failed or threw) leaves the folder as it was.
TEST(Files, OutputsTakeTheirNamesOnlyAtTheCommit) {
  test::TempDir dir;
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto prepare = [&](OutputCommit& outputs, const std::string& name, const std::string& text) {
    CheckedFileWriter w;
    const std::string_view bytes(text);
    return w.Open(dir / name) &&
           w.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) &&
           outputs.Add(w, dir / name) && w.temporaryPath().empty();
  };
  const auto ReadText = [](const fs::path& path) {
    const std::vector<uint8_t> bytes = test::ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  };
  dir.WriteText("a.bin", "old a");
  dir.WriteText("offer.bin", "old offer");

  {
    OutputCommit outputs;
    ASSERT_TRUE(prepare(outputs, "a.bin", "new a"));
    ASSERT_TRUE(prepare(outputs, "b.bin", "new b"));
    outputs.RemoveFirst(dir / "offer.bin");
    EXPECT_EQ(names().size(), 4u);  // two temporaries beside the old files
    EXPECT_EQ(ReadText(dir / "a.bin"), "old a");
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "offer.bin"}));
  EXPECT_EQ(ReadText(dir / "offer.bin"), "old offer");

  // A folder at one of the names fails the commit before anything changes.
  fs::create_directory(dir / "b.bin");
  {
    OutputCommit outputs;
    ASSERT_TRUE(prepare(outputs, "a.bin", "new a"));
    CheckedFileWriter w;
    ASSERT_TRUE(w.OpenIn(dir.path()) && w.WriteZeros(2) && outputs.Add(w, dir / "b.bin"));
    outputs.RemoveFirst(dir / "offer.bin");
    EXPECT_FALSE(outputs.Commit());
    EXPECT_EQ(outputs.cause(), (dir / "b.bin").string() + " is a folder, not a file name");
    EXPECT_FALSE(outputs.committed());
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin", "offer.bin"}));
  EXPECT_EQ(ReadText(dir / "a.bin"), "old a");
  fs::remove(dir / "b.bin");

  OutputCommit outputs;
  ASSERT_TRUE(prepare(outputs, "a.bin", "new a"));
  ASSERT_TRUE(prepare(outputs, "b.bin", "new b"));
  outputs.RemoveFirst(dir / "offer.bin");
  EXPECT_TRUE(outputs.Commit());
  EXPECT_TRUE(outputs.committed());
  EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.bin"}));
  EXPECT_EQ(ReadText(dir / "a.bin"), "new a");
  EXPECT_EQ(ReadText(dir / "b.bin"), "new b");
  EXPECT_EQ(outputs.names(), (std::vector<fs::path>{dir / "a.bin", dir / "b.bin"}));
}

// A commit that stops at a rename (here at a folder made at an output's
// name after the commit's checks, as another process could) says which
// files it left: the outputs it had named and the earlier files it had
// removed, exactly those that the folder now holds or lacks.
TEST(Files, ACommitThatStopsPartWayNamesWhatItLeft) {
  const struct {
    const char* label;
    uint64_t folderAt;  // the output that finds a folder at its name
    bool oldOffer;      // an earlier run's offer, removed first
    std::vector<std::string> left;
    std::string line;   // the cause's second line, "" for none
  } cases[] = {
      {"the first rename, nothing changed before", 1, false, {}, ""},
      {"the first rename, after the removal", 1, true, {}, "the run stopped part way; it removed <offer>"},
      {"the second rename", 2, false, {"a.bin"}, "the run stopped part way; it left <a>"},
      {"the third rename, after the removal", 3, true, {"a.bin", "b.bin"},
       "the run stopped part way; it left <a>, <b> and removed <offer>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    if (c.oldOffer) dir.WriteText("offer.bin", "old offer");
    OutputCommit outputs;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      CheckedFileWriter w;
      ASSERT_TRUE(w.OpenIn(dir.path()) && w.WriteZeros(3) && outputs.Add(w, dir / name));
    }
    outputs.RemoveFirst(dir / "offer.bin");
    SetFolderAtCommitForTesting(c.folderAt);
    EXPECT_FALSE(outputs.Commit());
    SetFolderAtCommitForTesting(0);
    const std::string stopped = "abc"[c.folderAt - 1] + std::string(".bin");
    std::string cause = "the file cannot be named " + (dir / stopped).string() + ": Is a directory";
    if (!c.line.empty()) {
      std::string line = c.line;
      for (const auto& [mark, name] : {std::pair<std::string, std::string>{"<a>", "a.bin"}, {"<b>", "b.bin"},
                                       {"<offer>", "offer.bin"}}) {
        if (const size_t at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), (dir / name).string());
      }
      cause += "\r\n" + line;
    }
    EXPECT_EQ(outputs.cause(), cause);
    // The folder holds what the cause says: the named outputs and the
    // folder made at the name, no temporary, no offer.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (!e.is_directory()) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.left);
    EXPECT_TRUE(fs::is_directory(dir / stopped));
  }
}

// A name no file can have (longer than its folder takes, or a path longer
// than a path may be) is refused when its output is added, before any
// output takes its name: the cause says which name and the limit, and the
// output's temporary goes.
TEST(Files, ANameNoFileCanHaveIsRefusedBeforeTheCommit) {
  test::TempDir dir;
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 0);
  fs::path deep = dir.path();
  while (deep.native().size() < PATH_MAX) deep /= std::string(200, 'd');
  // A folder whose path leaves room for "/x", not for "/" and a temporary.
  fs::path tooDeep = dir.path();
  while (tooDeep.native().size() + 201 < PATH_MAX - 1 - kTemporaryNameLen) tooDeep /= std::string(200, 'd');
  tooDeep /= std::string(PATH_MAX - 1 - kTemporaryNameLen - tooDeep.native().size() - 1, 'e');
  const struct {
    const char* label;
    fs::path name;
    std::string cause;  // "" when the name is taken
  } cases[] = {
      {"a name as long as the folder takes", dir / std::string(static_cast<size_t>(nameMax), 'n'), ""},
      {"a name one byte longer", dir / std::string(static_cast<size_t>(nameMax) + 1, 'n'),
       " cannot be named: its name is " + std::to_string(nameMax + 1) + " bytes, more than the " +
           std::to_string(nameMax) + " bytes (NAME_MAX) a name in its folder may have"},
      {"a path longer than a path may be", deep / "x.bin",
       " cannot be named: its path is " + std::to_string((deep / "x.bin").native().size()) +
           " bytes, more than the " + std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX) a path may have"},
      {"a short name whose temporary is longer than a path may be", tooDeep / "x",
       " cannot be written: the temporary file it is first written as has a path of " + std::to_string(PATH_MAX) +
           " bytes, more than the " + std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX) a path may have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OutputNameRefusal(c.name), c.cause.empty() ? "" : c.name.string() + c.cause);
    {
      OutputCommit outputs;
      CheckedFileWriter w;
      ASSERT_TRUE(w.OpenIn(dir.path()) && w.WriteZeros(3));
      EXPECT_EQ(outputs.Add(w, c.name), c.cause.empty());
      EXPECT_EQ(outputs.cause(), c.cause.empty() ? "" : c.name.string() + c.cause);
      EXPECT_TRUE(w.temporaryPath().empty());
      if (c.cause.empty()) {
        EXPECT_TRUE(outputs.Commit());
        EXPECT_TRUE(fs::exists(c.name));
        fs::remove(c.name);
      }
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// The test seam fails the n-th preparation point as an allocation would; the
// output prepared there is still the set's, and goes with it.
TEST(Files, APreparationPointFailsAsAnAllocationWould) {
  test::TempDir dir;
  SetPreparedFailureForTesting(2);
  {
    OutputCommit outputs;
    CheckedFileWriter first;
    ASSERT_TRUE(first.OpenIn(dir.path()) && outputs.Add(first, dir / "one.bin"));
    CheckedFileWriter second;
    ASSERT_TRUE(second.OpenIn(dir.path()));
    EXPECT_THROW(outputs.Add(second, dir / "two.bin"), std::bad_alloc);
    EXPECT_NO_THROW(outputs.BeforeCommit());
  }
  SetPreparedFailureForTesting(0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tessaly
