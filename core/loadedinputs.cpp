#include "core/loadedinputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <utility>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/md5.h"
#include "platform/showntext.h"
#include "platform/sidebyside.h"

namespace tessaly {
namespace {

constexpr size_t kHeadLen = 512;
// Read in pieces small enough to stay in the cache between the zero-fill of
// the buffer, the read into it and the hash of it.
constexpr size_t kReadPiece = size_t{1} << 20;

// One file's bytes as they are read, hashed on a worker thread while the
// next piece is read. The bytes stay private until the digest is done: only
// Finish() hands them out, after the worker has hashed the last piece, and
// an abandoned read waits for the worker before the bytes go. So no digest
// ever runs over bytes that anyone else can change or free.
class HashedRead {
 public:
  HashedRead() = default;
  HashedRead(const HashedRead&) = delete;
  HashedRead& operator=(const HashedRead&) = delete;
  ~HashedRead() = default;  // the worker goes first, before the bytes it hashes

  // Room for a file of `size` bytes; throws OutOfMemoryError when it cannot
  // be had.
  void Reserve(uint64_t size, const std::string& path) {
    const size_t headLen = static_cast<size_t>(std::min<uint64_t>(size, kHeadLen));
    const uint64_t bodyLen = size - headLen;
    const std::string what = "reading " + ShownName(path);
    AllocateForRun(headLen, what, [&] { in_.head.resize(headLen); });
    ReserveFreshBuffer(in_.body, static_cast<size_t>(bodyLen), what);
    bodyLen_ = static_cast<size_t>(bodyLen);
  }

  // Reads the reserved bytes from `file`, each piece handed to the worker as
  // soon as it is in; false when the file ends early.
  bool ReadFrom(FileReader& file) {
    if (!file.ReadExact(in_.head)) return false;
    md5_.Add(in_.head);
    while (in_.body.size() < bodyLen_) {
      const size_t at = in_.body.size();
      const size_t piece = std::min(kReadPiece, bodyLen_ - at);
      in_.body.resize(at + piece);  // within the reserved room: earlier pieces stay put
      if (!file.ReadExact(std::span(in_.body).subspan(at))) return false;
      md5_.Add(std::span<const uint8_t>(in_.body).subspan(at));
    }
    return true;
  }

  // Waits for the digest and hands the bytes over with it; kMd5HashFailed
  // when the digest failed.
  int Finish(LoadedInput& out) {
    const std::optional<std::string> hex = md5_.Finish();
    if (!hex) return kMd5HashFailed;
    in_.md5 = *hex;
    out = std::move(in_);
    return kMd5Ok;
  }

 private:
  LoadedInput in_;
  size_t bodyLen_ = 0;
  BackgroundMd5 md5_;
};

// The regular file of `size` bytes read into head and body and hashed. False
// when the file is not as large as fstat said (it changed meanwhile); `rc`
// says why. Throws OutOfMemoryError when its bytes cannot be held.
bool ReadSized(FileReader& file, const std::string& path, uint64_t size, LoadedInput& out, int& rc) {
  rc = kMd5ReadFailed;
  HashedRead read;
  read.Reserve(size, path);
  if (!read.ReadFrom(file)) return false;
  if (!file.AtEnd()) return false;  // it grew
  rc = read.Finish(out);
  return rc == kMd5Ok;
}

std::function<void(const std::string&)>& TakenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// The file read whole and hashed: kMd5Ok, or a kMd5* failure with its
// cause in `cause`; throws OutOfMemoryError when its bytes cannot be held.
// Nothing is noted: a read ahead runs this on helper threads, where the
// failure note is not to be touched.
int ReadInput(const std::string& path, LoadedInput& out, const InputLimit& limit, std::string& cause) {
  {
    // Only a regular file is read (a FIFO or a device would block or feed
    // endless bytes); the reader says why another is refused.
    FileReader file;
    if (!file.Open(path, limit, cause)) return kMd5OpenFailed;
    int rc = kMd5ReadFailed;
    if (ReadSized(file, path, *file.size(), out, rc)) return kMd5Ok;
    if (rc == kMd5HashFailed) return rc;
  }
  // A file that changed size while it was read: read whatever it holds now,
  // to its end.
  std::optional<std::vector<uint8_t>> whole = ReadInputFile(path, limit, cause);
  if (!whole) return kMd5ReadFailed;
  // The body is the buffer read, less its head: no second copy of the file.
  LoadedInput in;
  in.md5 = Md5Hex(*whole);
  const size_t headLen = std::min(whole->size(), kHeadLen);
  in.head.assign(whole->begin(), whole->begin() + static_cast<ptrdiff_t>(headLen));
  whole->erase(whole->begin(), whole->begin() + static_cast<ptrdiff_t>(headLen));
  in.body = std::move(*whole);
  out = std::move(in);
  return kMd5Ok;
}

}  // namespace

int LoadInputFile(const std::string& path, LoadedInput& out, const InputLimit& limit) {
  std::string cause;
  const int rc = ReadInput(path, out, limit, cause);
  if (rc == kMd5Ok) return rc;
  if (!cause.empty()) NoteFailure(cause);
  return rc;
}

std::optional<LoadedInputs::Stamp> LoadedInputs::StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
               static_cast<uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

namespace {

// A file's bytes as a read-ahead budget weighs them: its header aside, as
// the flash weighs an image.
uint64_t WeightOf(uint64_t size, const InputLimit& limit) { return size - std::min(size, limit.headerBytes); }

}  // namespace

LoadedInputs::Entry& LoadedInputs::Hold(const std::string& path, Entry entry) {
  if (auto it = entries_.find(path); it != entries_.end()) Drop(it);
  const uint64_t weight = entry.weight;
  Entry& held = entries_.insert_or_assign(path, std::move(entry)).first->second;
  held_ += weight;
  return held;
}

void LoadedInputs::Drop(std::map<std::string, Entry>::iterator it) {
  held_ -= it->second.weight;
  entries_.erase(it);
}

void LoadedInputs::KeepWithinBudget() {
  if (!plan_) return;
  while (Spent() > plan_->budget) {
    auto furthest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.ahead == kLooked) continue;
      if (furthest == entries_.end() || it->second.ahead > furthest->second.ahead) furthest = it;
    }
    if (furthest == entries_.end()) return;
    // Read again at its turn, if there is room then.
    plan_->tried[furthest->second.ahead] = false;
    Drop(furthest);
  }
}

LoadedInputs::Entry* LoadedInputs::Fresh(const std::string& path, int& rc, const InputLimit& limit) {
  // Taken before the read: a change during the read shows at the next look.
  const std::optional<Stamp> stamp = StampOf(path);
  auto it = entries_.find(path);
  if (it == entries_.end() && plan_) {
    // Its turn has come and it was not read ahead: the files from here on
    // are read side by side, as far as the budget goes.
    if (const auto place = plan_->places.find(path); place != plan_->places.end()) {
      ReadAheadFrom(place->second);
      it = entries_.find(path);
    }
  }
  if (it != entries_.end() && stamp && it->second.stamp == *stamp) {
    rc = kMd5Ok;
    it->second.ahead = kLooked;
    return &it->second;
  }
  if (it != entries_.end()) Drop(it);
  LoadedInput input;
  rc = LoadInputFile(path, input, limit);
  if (rc != kMd5Ok) return nullptr;
  const uint64_t weight = WeightOf(input.size(), plan_ ? plan_->limit : limit);
  // Without a stamp the entry never matches again: every look reads afresh.
  Entry& entry = Hold(path, Entry{.stamp = stamp.value_or(Stamp{.size = UINT64_MAX}),
                                  .input = std::move(input), .weight = weight, .ahead = kLooked});
  KeepWithinBudget();
  return &entry;
}

void LoadedInputs::ReadAhead(const std::vector<std::string>& paths, const InputLimit& limit,
                             uint64_t budget) noexcept try {
  // The files an earlier plan read ahead are kept as looked at.
  for (auto& [path, entry] : entries_) entry.ahead = kLooked;
  plan_.reset();
  Plan plan{.paths = paths,
            .places = {},
            .tried = std::vector<bool>(paths.size(), false),
            .weights = std::vector<uint64_t>(paths.size(), kUnweighed),
            .limit = limit,
            .budget = budget};
  for (size_t k = paths.size(); k-- > 0;) plan.places.insert_or_assign(paths[k], k);
  plan_ = std::move(plan);
  ReadAheadFrom(0);
} catch (...) {
  // A read ahead is a bet on speed: what it could not do is done by the
  // looks, as without it.
  plan_.reset();
}

void LoadedInputs::ReadAheadFrom(size_t from) noexcept try {
  Plan& plan = *plan_;
  const InputLimit& limit = plan.limit;
  uint64_t budget = plan.budget - std::min(plan.budget, Spent());
  struct Ahead {
    size_t place = 0;
    std::optional<Stamp> stamp;
    LoadedInput input;
    int rc = kMd5ReadFailed;
  };
  std::vector<Ahead> ahead;
  for (size_t k = from; k < plan.paths.size(); ++k) {
    if (plan.tried[k]) continue;
    const std::string& path = plan.paths[k];
    if (entries_.count(path) != 0) continue;
    if (plan.weights[k] == kUnweighed) {
      struct stat st {};
      // Only a regular file within the limit: anything else is for the look
      // that asks to say.
      if (plan.places.at(path) != k || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
          static_cast<uint64_t>(st.st_size) > limit.FileBytes()) {
        plan.tried[k] = true;
        continue;
      }
      // Weighed once: a window that follows does not ask the system again.
      plan.weights[k] = WeightOf(static_cast<uint64_t>(st.st_size), limit);
    }
    // What goes beyond the budget buys nothing: it is read when it is
    // needed, or by a later window. A later, smaller file may still fit.
    const uint64_t weight = plan.weights[k];
    if (weight > budget) continue;
    budget -= weight;
    ahead.push_back(Ahead{.place = k, .stamp = std::nullopt, .input = {}, .rc = kMd5ReadFailed});
  }
  // One file alone gains nothing from being read before its look.
  if (ahead.size() < 2) return;
  for (const Ahead& file : ahead) plan.tried[file.place] = true;
  std::atomic<size_t> next{0};
  const auto read = [&]() noexcept {
    for (size_t k = next++; k < ahead.size(); k = next++) {
      Ahead& file = ahead[k];
      const std::string& path = plan.paths[file.place];
      try {
        file.stamp = StampOf(path);  // before the read, as Fresh takes it
        std::string cause;
        file.rc = ReadInput(path, file.input, limit, cause);
      } catch (...) {
        // Its lack of memory is the read ahead's alone: the file is left to
        // the look that asks for it, which reads it again.
        file.rc = kMd5ReadFailed;
      }
      if (file.rc != kMd5Ok) file.input = LoadedInput{};
    }
  };
  // Each reader hashes on a worker of its own: a few readers at once keep
  // the cores busy without crowding them. Without a helper to read beside
  // the caller nothing is gained: each file waits for its look.
  const size_t readers = std::min<size_t>(ahead.size(), std::max(2u, std::thread::hardware_concurrency() / 2));
  RunSideBySide(readers, read, [&](size_t helpers) {
    if (helpers == 0) next = ahead.size();
    read();
  });
  for (Ahead& file : ahead) {
    if (file.rc != kMd5Ok || !file.stamp) continue;
    const uint64_t weight = WeightOf(file.input.size(), limit);
    Hold(plan.paths[file.place],
         Entry{.stamp = *file.stamp, .input = std::move(file.input), .weight = weight, .ahead = file.place});
  }
  // A file that grew while it was read may have taken the run past its budget.
  KeepWithinBudget();
} catch (...) {
  // A read ahead is a bet on speed: what it could not do is done by the
  // looks, as without it.
}

void LoadedInputs::Forget(const std::string& path) {
  if (auto it = entries_.find(path); it != entries_.end()) Drop(it);
}

int LoadedInputs::Digest(const std::string& path, std::string& hex, const InputLimit& limit) {
  int rc = kMd5Ok;
  if (const Entry* entry = Fresh(path, rc, limit)) hex = entry->input.md5;
  return rc;
}

const LoadedInput* LoadedInputs::Held(const std::string& path) const {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  const std::optional<Stamp> stamp = StampOf(path);
  return stamp && it->second.stamp == *stamp ? &it->second.input : nullptr;
}

int LoadedInputs::Take(const std::string& path, LoadedInput& out, const InputLimit& limit) {
  if (const auto& hook = TakenHook()) hook(path);
  int rc = kMd5Ok;
  Entry* entry = Fresh(path, rc, limit);
  if (!entry) return rc;
  out = std::move(entry->input);
  taken_ += entry->weight;
  Drop(entries_.find(path));
  return kMd5Ok;
}

void SetInputTakenHookForTesting(std::function<void(const std::string& path)> hook) {
  TakenHook() = std::move(hook);
}

}  // namespace tessaly
