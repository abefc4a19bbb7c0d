#pragma once
// The input files of one run (one job, or one command of the dialog), each
// read once and hashed as it is read. The name check asks for a file's
// digest; loading it for the packet then takes the very bytes that digest
// was computed from, so what is packed is what was checked, and a file tried
// against several image types is read once.
//
// A file is read again only when it no longer looks as it did before it was
// read (device, inode, size or times differ): its bytes and digest are then
// replaced together, and the caller compares the new digest with the name.
// A change that file times cannot show leaves the bytes first read, which
// still match the digest they were checked with.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/inputfile.h"

namespace tessaly {

// One input file as read: its first bytes (up to one image header) apart
// from the rest, so that an image's payload is kept without moving it.
struct LoadedInput {
  std::vector<uint8_t> head;  // the first min(size, 512) bytes
  std::vector<uint8_t> body;  // everything behind them
  std::string md5;            // of head and body, lower-case hex
  uint64_t size() const { return head.size() + body.size(); }
};

// Reads the file whole and hashes it on a worker thread while the rest of it
// is read: kMd5Ok, or kMd5OpenFailed / kMd5ReadFailed / kMd5HashFailed. A
// file larger than `limit` is kMd5OpenFailed before a byte is read, its
// reason noted as the failure's cause. A file whose bytes cannot be held is
// no failure of the file: that throws OutOfMemoryError ("out of memory:
// could not allocate <N> bytes for reading <path>"), on to the run's catch.
int LoadInputFile(const std::string& path, LoadedInput& out, const InputLimit& limit = {});

class LoadedInputs {
 public:
  LoadedInputs() = default;
  LoadedInputs(const LoadedInputs&) = delete;
  LoadedInputs& operator=(const LoadedInputs&) = delete;

  // The file's digest, read now or earlier in the run: a kMd5* code. A file
  // read now must be within `limit`; one whose bytes cannot be held throws,
  // as LoadInputFile.
  int Digest(const std::string& path, std::string& hex, const InputLimit& limit = {});
  // Reads regular files among `paths` side by side, each at most `limit`,
  // and holds those read whole, as Digest would: the looks that follow find
  // them held. The files are looked at in the order given; each look that
  // finds its file not yet held reads the next files side by side again
  // (a window). A bet on speed that never changes a run: everything the
  // run holds or has handed over (the files read ahead, those looked at and
  // kept, those taken) stays within `budget` bytes (weighed as `limit`
  // weighs them, headers aside) as far as reading ahead decides it: a
  // window takes the files in order while they fit, and a look that reads
  // its file beyond the budget lets go of the files read ahead furthest on,
  // which are read again when their turn comes. What it cannot do (a file
  // that cannot be read, the memory or a helper thread that cannot be had)
  // it leaves to the look that asks for the file, which reads it and says
  // why. It notes nothing and throws nothing.
  void ReadAhead(const std::vector<std::string>& paths, const InputLimit& limit, uint64_t budget) noexcept;
  // Lets go of the file's bytes, if the run holds them: for a file that no
  // row took or that a row no longer holds, which is not kept past its
  // check.
  void Forget(const std::string& path);
  // Hands the file's bytes and digest over for packing and forgets them: the
  // ones the run already holds while the file is unchanged, or read now.
  // What is handed over still counts against a read ahead's budget.
  int Take(const std::string& path, LoadedInput& out, const InputLimit& limit = {});
  // The file as the run already holds it, unchanged since it was read; null
  // when the run holds none (nothing is read).
  const LoadedInput* Held(const std::string& path) const;

 private:
  struct Stamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0, changed = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  static constexpr size_t kLooked = SIZE_MAX;
  static constexpr uint64_t kUnweighed = UINT64_MAX;
  struct Entry {
    Stamp stamp;
    LoadedInput input;
    uint64_t weight = 0;      // its bytes as the read-ahead budget weighs them
    size_t ahead = kLooked;   // read ahead and not yet looked at: its place in the plan
  };
  // What a read ahead is to read, in the order the files are looked at.
  struct Plan {
    std::vector<std::string> paths;
    std::map<std::string, size_t> places;  // each path's first place
    std::vector<bool> tried;               // read ahead already, or never to be
    std::vector<uint64_t> weights;         // as the budget weighs each; kUnweighed until known
    InputLimit limit;
    uint64_t budget = 0;
  };
  static std::optional<Stamp> StampOf(const std::string& path);
  // The held entry, read (again) when missing or changed; null with `rc` set.
  Entry* Fresh(const std::string& path, int& rc, const InputLimit& limit);
  // Reads the plan's untried files from `from` on side by side, within what
  // the budget leaves. Throws nothing.
  void ReadAheadFrom(size_t from) noexcept;
  // Holds the entry (replacing one held for the path) and counts its bytes.
  Entry& Hold(const std::string& path, Entry entry);
  void Drop(std::map<std::string, Entry>::iterator it);
  // Lets go of files read ahead, furthest on first, while the run holds
  // more than the plan's budget.
  void KeepWithinBudget();
  uint64_t Spent() const { return held_ + taken_; }

  std::map<std::string, Entry> entries_;
  std::optional<Plan> plan_;
  uint64_t held_ = 0;   // the weight of every entry held
  uint64_t taken_ = 0;  // the weight of every entry taken
};

// Test seam: called with the path each time an input is taken for packing,
// before the run looks whether it changed. An empty function turns it off.
void SetInputTakenHookForTesting(std::function<void(const std::string& path)> hook);

}  // namespace tessaly
