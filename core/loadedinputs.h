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
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// One input file as read: its first bytes (up to one image header) apart
// from the rest, so that an image's payload is kept without moving it.
struct LoadedInput {
  std::vector<uint8_t> head;  // the first min(size, 512) bytes
  std::vector<uint8_t> body;  // everything behind them
  std::string md5;            // of head and body, lower-case hex
  // Taken on trust from the file's name while a job trusts names (see
  // TrustedNames): its digest is still being computed from these bytes,
  // which must stay where they are, unchanged, until it is settled.
  bool md5Trusted = false;
  uint64_t size() const { return head.size() + body.size(); }
};

// Reads the file whole and hashes it on a worker thread while the rest of it
// is read: kMd5Ok, or kMd5OpenFailed / kMd5ReadFailed / kMd5HashFailed.
// With `trusted` (the digest its name carries) while names are trusted, it
// returns as soon as the file is read, with md5 = *trusted and md5Trusted
// set, and the digest goes on on its worker until settled.
int LoadInputFile(const std::string& path, LoadedInput& out, const std::string* trusted = nullptr);

// While a command-line job runs, the check of an input's name against its
// MD5 need not wait for the digest: the file is read, its name is taken on
// trust, and the digest is computed on a worker thread beside the rest of
// the job (the packet's own digest, above all). Nothing the job writes is
// named before every digest taken so far is confirmed: the object installs
// the commit gate that settles them first. A digest that differs from its
// name voids the run: every later output is refused, and the job is to be
// run again without trust, which then fails where it should.
class TrustedNames {
 public:
  // `confirmed` is called once, when every digest is confirmed (after
  // NameChecksDone(), or at the first output); names are no longer trusted
  // from then on. It may be called on another thread.
  explicit TrustedNames(std::function<void()> confirmed = {});
  ~TrustedNames();  // settles what is left and removes the gate
  TrustedNames(const TrustedNames&) = delete;
  TrustedNames& operator=(const TrustedNames&) = delete;

  // Settles every digest: true when one differed from its name (or could
  // not be computed), so the run's outcome does not stand.
  bool Refuted();
};

// Says that the job's name checks are done: the digests taken on trust are
// confirmed from now on, beside the packing, and once they all match the
// trust ends (its `confirmed` callback runs) without waiting for the first
// output. Nothing when names are not trusted.
void NameChecksDone();
// Whether a name check may take a digest on trust now.
bool NamesTrusted();
// Waits for every digest still being computed from bytes taken on trust.
// Whoever frees or changes such bytes calls it first. False when a digest
// differed from its name.
bool SettleTrustedDigests();
// How many digests taken on trust are still being computed (for tests: what
// drops bytes taken on trust must leave none).
size_t TrustedDigestsPending();

class LoadedInputs {
 public:
  LoadedInputs() = default;
  LoadedInputs(const LoadedInputs&) = delete;
  LoadedInputs& operator=(const LoadedInputs&) = delete;

  ~LoadedInputs();

  // The file's digest, read now or earlier in the run: a kMd5* code.
  int Digest(const std::string& path, std::string& hex);
  // The name check while names are trusted: kMd5Ok once the file is read
  // (or was read before) and its digest is `expected` or still being
  // computed, which is then confirmed against `expected` before any output.
  int Trust(const std::string& path, const std::string& expected, std::string& hex);
  // Hands the file's bytes and digest over for packing and forgets them: the
  // ones the run already holds while the file is unchanged, or read now.
  int Take(const std::string& path, LoadedInput& out);

 private:
  struct Stamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0, changed = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  struct Entry {
    Stamp stamp;
    LoadedInput input;
  };
  static std::optional<Stamp> StampOf(const std::string& path);
  // The held entry, read (again) when missing or changed; null with `rc` set.
  Entry* Fresh(const std::string& path, int& rc, const std::string* trusted = nullptr);

  std::map<std::string, Entry> entries_;
};

// Test seam: called with the path each time an input is taken for packing,
// before the run looks whether it changed. An empty function turns it off.
void SetInputTakenHookForTesting(std::function<void(const std::string& path)> hook);

}  // namespace tessaly
