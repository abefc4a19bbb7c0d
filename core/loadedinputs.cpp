#include "core/loadedinputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <new>
#include <utility>

#include "platform/files.h"
#include "platform/md5.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr size_t kHeadLen = 512;
// Read in pieces small enough to stay in the cache between the zero-fill of
// the buffer, the read into it and the hash of it.
constexpr size_t kReadPiece = size_t{1} << 20;

// A digest taken on trust and still being computed: the name's digest, and
// the worker hashing the file's bytes where they were read.
struct PendingDigest {
  PendingDigest(std::string p, std::string e) : path(std::move(p)), expected(std::move(e)) {}
  std::string path;
  std::string expected;
  std::vector<uint8_t> head;  // a copy: the loaded head is dropped once it is parsed
  BackgroundMd5 md5;
};

struct TrustState {
  std::mutex mutex;
  bool active = false;
  bool refuted = false;
  std::string refutedPath;
  std::vector<std::unique_ptr<PendingDigest>> pending;
  std::function<void()> confirmed;
  // Confirms the digests as soon as the job's name checks are done.
  std::thread confirmer;
};

TrustState& Trust() {
  static TrustState state;
  return state;
}

// Waits for every pending digest and compares it with its name; with the
// state's mutex held.
bool SettleLocked(TrustState& state) {
  for (const std::unique_ptr<PendingDigest>& digest : state.pending) {
    const std::optional<std::string> hex = digest->md5.Finish();
    if (hex && *hex == digest->expected) continue;
    TESSALY_TRACE(digest->path + " does not have the MD5 its name carries\n");
    if (!state.refuted) state.refutedPath = digest->path;
    state.refuted = true;
  }
  state.pending.clear();
  return !state.refuted;
}

// Ends the trust once every digest taken so far matches its name; with
// the state's mutex held. The callback it returns (the job's log going out)
// is for the caller to call once the mutex is released.
std::function<void()> ConfirmLocked(TrustState& state) {
  if (!SettleLocked(state) || !state.active) return {};
  state.active = false;
  return std::exchange(state.confirmed, {});
}

// The regular file of `size` bytes read into head and body, each piece
// hashed on the worker while the next one is read. False when the file is
// not as large as fstat said (it changed meanwhile); `rc` says why. With
// `trusted`, the digest is left running and registered for settling.
bool ReadSized(FileReader& file, uint64_t size, const std::string& path, const std::string* trusted,
               LoadedInput& out, int& rc) {
  rc = kMd5ReadFailed;
  LoadedInput in;
  const size_t headLen = static_cast<size_t>(std::min<uint64_t>(size, kHeadLen));
  const uint64_t bodyLen = size - headLen;
  if (bodyLen > SIZE_MAX) return false;
  try {
    in.head.resize(headLen);
    ReserveFreshBuffer(in.body, static_cast<size_t>(bodyLen));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Declared after `in`: a read that fails joins the worker before the
  // bytes it hashes are freed.
  std::optional<BackgroundMd5> own;
  std::unique_ptr<PendingDigest> pending;
  if (trusted) {
    pending = std::make_unique<PendingDigest>(path, *trusted);
  } else {
    own.emplace();
  }
  BackgroundMd5& md5 = pending ? pending->md5 : *own;
  if (!file.ReadExact(in.head)) return false;
  if (pending) pending->head = in.head;
  md5.Add(pending ? pending->head : in.head);
  while (in.body.size() < bodyLen) {
    const size_t at = in.body.size();
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kReadPiece, bodyLen - at));
    in.body.resize(at + piece);  // within the reserved room: earlier pieces stay put
    if (!file.ReadExact(std::span(in.body).subspan(at))) return false;
    md5.Add(std::span<const uint8_t>(in.body).subspan(at));
  }
  if (!file.AtEnd()) return false;  // it grew
  TrustState& state = Trust();
  std::unique_lock lock(state.mutex, std::defer_lock);
  if (pending) lock.lock();
  if (pending && state.active) {
    // Moving `in` keeps the body's bytes where the worker reads them.
    in.md5 = *trusted;
    in.md5Trusted = true;
    state.pending.push_back(std::move(pending));
  } else {
    // Not taken on trust (or the trust ended while the file was read): the
    // digest is awaited here.
    if (lock.owns_lock()) lock.unlock();
    const std::optional<std::string> hex = md5.Finish();
    if (!hex) {
      rc = kMd5HashFailed;
      return false;
    }
    in.md5 = *hex;
  }
  out = std::move(in);
  rc = kMd5Ok;
  return true;
}

std::function<void(const std::string&)>& TakenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

int LoadInputFile(const std::string& path, LoadedInput& out, const std::string* trusted) {
  if (trusted && !NamesTrusted()) trusted = nullptr;
  {
    // Only a regular file is read (a FIFO or a device would block or feed
    // endless bytes); the reader notes why another is refused.
    FileReader file;
    if (!file.Open(path)) return kMd5OpenFailed;
    int rc = kMd5ReadFailed;
    if (ReadSized(file, *file.size(), path, trusted, out, rc)) return kMd5Ok;
    if (rc == kMd5HashFailed) return rc;
  }
  // A file that changed size while it was read: read whatever it holds now,
  // to its end.
  std::optional<std::vector<uint8_t>> whole = ReadWholeFile(path);
  if (!whole) return kMd5ReadFailed;
  LoadedInput in;
  const size_t headLen = std::min(whole->size(), kHeadLen);
  in.head.assign(whole->begin(), whole->begin() + static_cast<ptrdiff_t>(headLen));
  in.body.assign(whole->begin() + static_cast<ptrdiff_t>(headLen), whole->end());
  in.md5 = Md5Hex(*whole);
  out = std::move(in);
  return kMd5Ok;
}

std::optional<LoadedInputs::Stamp> LoadedInputs::StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
               static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

TrustedNames::TrustedNames(std::function<void()> confirmed) {
  TrustState& state = Trust();
  {
    const std::lock_guard lock(state.mutex);
    SettleLocked(state);
    state.active = true;
    state.refuted = false;
    state.refutedPath.clear();
    state.confirmed = std::move(confirmed);
  }
  SetCommitGate([](std::string& cause) {
    TrustState& trust = Trust();
    std::function<void()> confirmed;
    {
      const std::lock_guard lock(trust.mutex);
      confirmed = ConfirmLocked(trust);
      if (trust.refuted) {
        cause = trust.refutedPath + " does not have the MD5 its name carries";
        return false;
      }
    }
    if (confirmed) confirmed();
    return true;
  });
}

TrustedNames::~TrustedNames() {
  SetCommitGate({});
  TrustState& state = Trust();
  std::thread confirmer;
  {
    const std::lock_guard lock(state.mutex);
    confirmer = std::move(state.confirmer);
  }
  if (confirmer.joinable()) confirmer.join();
  const std::lock_guard lock(state.mutex);
  SettleLocked(state);
  state.active = false;
  state.confirmed = {};
}

void NameChecksDone() {
  TrustState& state = Trust();
  const std::lock_guard lock(state.mutex);
  if (!state.active || state.confirmer.joinable()) return;
  try {
    state.confirmer = std::thread([&state] {
      std::function<void()> confirmed;
      {
        const std::lock_guard held(state.mutex);
        confirmed = ConfirmLocked(state);
      }
      if (confirmed) confirmed();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the first output confirms them instead.
  }
}

bool TrustedNames::Refuted() { return !SettleTrustedDigests(); }

bool NamesTrusted() {
  TrustState& state = Trust();
  const std::lock_guard lock(state.mutex);
  return state.active;
}

bool SettleTrustedDigests() {
  TrustState& state = Trust();
  const std::lock_guard lock(state.mutex);
  return SettleLocked(state);
}

size_t TrustedDigestsPending() {
  TrustState& state = Trust();
  const std::lock_guard lock(state.mutex);
  return state.pending.size();
}

LoadedInputs::~LoadedInputs() {
  // Bytes still being hashed on trust must outlive the digest.
  const bool trusted = std::ranges::any_of(entries_, [](const auto& entry) { return entry.second.input.md5Trusted; });
  if (trusted) SettleTrustedDigests();
}

LoadedInputs::Entry* LoadedInputs::Fresh(const std::string& path, int& rc, const std::string* trusted) {
  // Taken before the read: a change during the read shows at the next look.
  const std::optional<Stamp> stamp = StampOf(path);
  auto it = entries_.find(path);
  if (it != entries_.end() && stamp && it->second.stamp == *stamp) {
    rc = kMd5Ok;
    return &it->second;
  }
  if (it != entries_.end()) {
    if (it->second.input.md5Trusted) SettleTrustedDigests();
    entries_.erase(it);
  }
  LoadedInput input;
  rc = LoadInputFile(path, input, trusted);
  if (rc != kMd5Ok) return nullptr;
  Entry& entry = entries_[path];
  entry.input = std::move(input);
  // Without a stamp the entry never matches again: every look reads afresh.
  entry.stamp = stamp.value_or(Stamp{.size = UINT64_MAX});
  return &entry;
}

int LoadedInputs::Digest(const std::string& path, std::string& hex) {
  int rc = kMd5Ok;
  Entry* entry = Fresh(path, rc);
  if (!entry) return rc;
  if (entry->input.md5Trusted) {
    // Taken on trust earlier in the run: the name's digest once confirmed.
    if (!SettleTrustedDigests()) return kMd5HashFailed;
    entry->input.md5Trusted = false;
  }
  hex = entry->input.md5;
  return kMd5Ok;
}

int LoadedInputs::Trust(const std::string& path, const std::string& expected, std::string& hex) {
  int rc = kMd5Ok;
  if (const Entry* entry = Fresh(path, rc, &expected)) hex = entry->input.md5;
  return rc;
}

int LoadedInputs::Take(const std::string& path, LoadedInput& out) {
  if (const auto& hook = TakenHook()) hook(path);
  int rc = kMd5Ok;
  Entry* entry = Fresh(path, rc);
  if (!entry) return rc;
  out = std::move(entry->input);
  entries_.erase(path);
  return kMd5Ok;
}

void SetInputTakenHookForTesting(std::function<void(const std::string& path)> hook) {
  TakenHook() = std::move(hook);
}

}  // namespace tessaly
