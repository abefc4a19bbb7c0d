#pragma once
// Checked file helpers. Inputs are opened read-only; outputs are written to
// a temporary file that is renamed to its name only once it is whole.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/freshmemory.h"
#include "platform/inputfile.h"

namespace tessaly {

// The whole file, or nullopt when it cannot be opened, is larger than
// `limit` (refused before a byte is read) or cannot be read; the reason is
// noted as the failure's cause (platform/failure.h).
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, const InputLimit& limit = {});

// An input file read in consecutive parts, each straight into the buffer it
// belongs in, so that nothing is read twice or copied after the read. The
// size is the one fstat gave when the file was opened; a file that grows or
// shrinks afterwards shows as a short read or as bytes left at the end, and
// the caller then falls back to reading it whole.
class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a regular file read-only (platform/inputfile.h): false when it
  // cannot be opened, is anything else (a FIFO, a device, a folder) or is
  // larger than `limit`; the reason is noted as the failure's cause.
  bool Open(const std::filesystem::path& path, const InputLimit& limit = {});
  // The same with the reason in `cause` instead, nothing noted.
  bool Open(const std::filesystem::path& path, const InputLimit& limit, std::string& cause);
  // The size at Open(); nullopt when nothing is open.
  std::optional<uint64_t> size() const { return size_; }
  // Reads exactly `out.size()` bytes: false when the file ends first or a
  // read fails.
  bool ReadExact(std::span<uint8_t> out);
  // Reads exactly `out.size()` bytes from `offset`, leaving the position
  // ReadExact goes on from as it was: false when the file ends first or a
  // read fails.
  bool ReadAt(uint64_t offset, std::span<uint8_t> out);
  // True when nothing follows what was read; false as well when the check
  // cannot read.
  bool AtEnd();

 private:
  UniqueFd fd_;
  std::optional<uint64_t> size_;
};

// Why a file that fstat gives as 0 bytes long is not simply empty:
// "<path> cannot be read: <reason>" when its first read fails (EIO, say: a
// size of 0 is all a stat says, and some files state none), the refusal of
// OpenInputFile when it cannot be opened; nullopt when the read finds
// something, or its end.
std::optional<std::string> WhyEmptyFileCannotBeRead(const std::filesystem::path& path,
                                                    const InputLimit& limit = {});

// Test seam: `hook`, when set, runs before every read of a FileReader with
// the number of bytes it asks for, so that a test can change a file between
// two reads of one run, as another process could; empty turns it off.
void SetBeforeReadForTesting(std::function<void(size_t bytes)> hook);

// Exactly `size` bytes: the start of the file, zero-padded when the file is
// shorter. nullopt when the file cannot be opened or a read fails, the
// reason noted as the failure's cause.
std::optional<std::vector<uint8_t>> ReadFilePrefix(const std::filesystem::path& path, size_t size);

// Writes `data` as the whole content of `path`, through CheckedFileWriter:
// `path` gets the whole new content or keeps what it had.
bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> data);
// The same; on failure `cause` says in plain words what failed and why.
bool WriteFileChecked(const std::filesystem::path& path, std::span<const uint8_t> data, std::string& cause);

// A second name for what is at `path` (a file, a link; never a folder): a
// new temporary name beside it, like a writer's temporary, made as a hard
// link, so that `path` keeps its file and the second name holds the same
// bytes. 0, or -1 with errno set: EPERM, EOPNOTSUPP or EMLINK where the
// file system gives the file no (more) hard links.
int LinkUnderTemporaryName(const std::filesystem::path& path, std::filesystem::path& second);

// Test seam: while set, LinkUnderTemporaryName fails with EPERM, as on a
// file system without hard links.
void SetNoHardLinksForTesting(bool on);

// A new, empty file that has already replaced what was at `path`, open for
// writing: for an output written as it goes (a job's log), which must not
// be written through a link planted at its name. Like CheckedFileWriter it
// is created under a unique temporary name beside `path` (never following a
// link) and then renamed to `path` at once, so a symlink there is replaced
// and a folder there is an error. An empty UniqueFd with errno set when it
// cannot be made; no temporary file is left then.
UniqueFd CreateReplacingFile(const std::filesystem::path& path);

// An output file written in pieces that appears under its name whole or not
// at all. Open() creates a new file of a unique name in the destination's
// folder (never following a link, mode 0666 less the umask, like any new
// file); every byte written is checked, and Commit() syncs it to the disk,
// closes it and only then renames it to its final name. What was at the
// final name stays untouched until that rename; a symlink there is replaced,
// never written through; a folder there is an error. Any failure, and a
// writer destroyed before Commit(), removes the temporary file.
class CheckedFileWriter {
 public:
  CheckedFileWriter() = default;
  ~CheckedFileWriter();
  CheckedFileWriter(const CheckedFileWriter&) = delete;
  CheckedFileWriter& operator=(const CheckedFileWriter&) = delete;

  // `path` is the final name; false when a folder is there or no temporary
  // file can be created beside it. No memory for the file's stream is
  // std::bad_alloc (nothing is left behind then).
  bool Open(const std::filesystem::path& path);
  // Opens a temporary file in `folder` for a final name still to come: only
  // Commit(finalPath) names it.
  bool OpenIn(const std::filesystem::path& folder);
  bool Write(std::span<const uint8_t> data);
  bool WriteZeros(size_t count);
  // Gives the file the permission bits `mode` (an existing file's, when it
  // is being replaced) instead of the default ones.
  bool SetMode(unsigned mode);
  // Flushes, syncs and closes the temporary file without naming it yet (a
  // caller may do this on another thread while it works out the final
  // name). Commit() does it when it has not been done.
  bool Finish();
  // Finishes and renames to the name given to Open(); false (and the
  // temporary removed) when any step failed.
  bool Commit();
  // The same, to another name in the same folder, for a file whose name
  // depends on its finished content.
  bool Commit(const std::filesystem::path& finalPath);
  // Closes and removes the temporary file.
  void Abandon();
  // Finishes the file and hands its temporary name over to the caller, who
  // then owns it (names or removes it): the writer forgets it. Empty when
  // the file could not be finished (and the temporary is removed then).
  std::filesystem::path Release();
  bool ok() const { return ok_; }
  // Why the first failing step failed, in plain words with the system's
  // error text ("writing into out failed: No space left on device"); empty
  // while nothing failed.
  const std::string& cause() const { return cause_; }
  // The temporary file's name while it is open or finished; empty otherwise.
  const std::filesystem::path& temporaryPath() const { return temp_; }

 private:
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::filesystem::path temp_;
  std::filesystem::path folder_;
  std::string cause_;
  bool ok_ = false;
  size_t unrequested_ = 0;  // bytes written since the disk was last asked to write back
  // The finished file's identity (device and inode), which its renames
  // keep: the name it is given is then known to hold this very file.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;

  // Records the cause of a failure (the first one only) from errno.
  void Failed(const std::string& what);
};

// The length of the temporary name a file is first written as, in the
// folder of its final name (".part-" and twelve characters).
inline constexpr size_t kTemporaryNameLen = 18;

// Why no file can be given the name `path`: its last part is longer than
// a name its folder takes (NAME_MAX, as the folder gives it, or 255 when it
// cannot say), or the whole, or the path of the temporary it is first
// written as, is longer than a path may be (PATH_MAX, its terminating zero
// included); empty when it can. The length of a name is known before
// anything is written under it.
std::string OutputNameRefusal(const std::filesystem::path& path);

// The outputs of one run, named together. Each is written whole to its own
// temporary file first (CheckedFileWriter) and handed over with the name it
// is to take; only Commit() names them, in the order they were added, after
// removing the files listed to go first. Commit() allocates nothing: every
// path it needs, and the room for any cause it may give, is had when each
// output is added, so a run short of memory fails before its first output
// takes its name, never half way through naming them. Whatever was not
// named when the set is destroyed (a run that failed or threw before the
// commit) is removed: a failed run leaves no temporary.
class OutputCommit {
 public:
  OutputCommit() = default;
  ~OutputCommit();
  OutputCommit(const OutputCommit&) = delete;
  OutputCommit& operator=(const OutputCommit&) = delete;

  // Takes the finished file of `writer` (Release()) to be named `finalPath`
  // at the commit; false when it could not be finished (the writer's cause
  // says why, and nothing is taken) or when no file can have that name
  // (OutputNameRefusal; cause() says why, and the writer's file is removed).
  bool Add(CheckedFileWriter& writer, const std::filesystem::path& finalPath);
  // A file the commit removes before it names any output: an earlier
  // run's file that must never stand beside this run's new ones.
  void RemoveFirst(const std::filesystem::path& path);
  // The last point at which the run may still fail before its commit
  // (every output and the record are prepared). The test seam below fails
  // here as it fails every Add().
  void BeforeCommit();
  // The first step after a successful commit, for the test seam: what a
  // run does then (its lines) may fail to have its memory, and the seam
  // fails here, as at Add(), to show that this does not undo the run.
  void AfterCommit();
  // Names every output: first a check that no final name is a folder
  // (nothing is changed then), then the removals, then the renames in
  // order. False at the first that fails (cause() says why): the outputs
  // not yet named are removed. Allocates nothing.
  bool Commit() noexcept;
  // Why Add() refused a name or the commit failed, in plain words with the
  // system's error text; empty while neither happened. A commit that fails
  // after it changed the folder adds a line naming every file it left: those
  // it had named and those it had removed.
  const std::string& cause() const { return cause_; }
  // The final names, in order of the commit.
  const std::vector<std::filesystem::path>& names() const { return names_; }
  bool committed() const { return committed_; }
  // Removes every temporary not yet named; the set is empty afterwards.
  void Abandon() noexcept;

 private:
  std::vector<std::filesystem::path> temps_;
  std::vector<std::filesystem::path> names_;
  std::vector<std::filesystem::path> removals_;
  // The names and the removals as a cause shows them, made as they are
  // added, and whether each removal removed a file.
  std::vector<std::string> shownNames_;
  std::vector<std::string> shownRemovals_;
  std::vector<char> removed_;
  size_t named_ = 0;  // temps_[0, named_) have their names
  bool committed_ = false;
  // Its room is reserved as outputs are added, for the longest cause the
  // commit can give: it writes no more than that.
  std::string cause_;

  void ReserveCause();
  void PutCause(std::string_view text) noexcept;
};

// Test seam: from now on the `n`-th preparation point of the process (each
// OutputCommit::Add(), BeforeCommit() and AfterCommit(), counted from 1) fails as an
// allocation there would, by throwing std::bad_alloc; 0 turns it off. A
// process starts with the value of MPTESSALY_TEST_FAIL_PREPARED when that
// is set, so that a test can fail a run of the program after any of its
// outputs is prepared, where an allocation limit cannot reach.
void SetPreparedFailureForTesting(uint64_t n);

// Test seam: from now on every commit makes a folder at the name of its
// `n`-th output (counted from 1) just before it names that output, as
// another process could between the commit's checks and its renames; 0
// turns it off. A process starts with the value of
// MPTESSALY_TEST_FOLDER_AT_COMMIT when that is set.
void SetFolderAtCommitForTesting(uint64_t n);

}  // namespace tessaly
