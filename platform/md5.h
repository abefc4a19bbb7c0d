#pragma once
// MD5 digests as 32 lower-case hexadecimal digits, for naming output files
// and verifying the digest carried in an input file's name.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/sidebyside.h"

#include "platform/inputfile.h"

namespace tessaly {

// MD5 of a buffer.
std::string Md5Hex(std::span<const uint8_t> data);

// The bytes of one file as the consecutive pieces they lie in.
using BytePieces = std::span<const std::span<const uint8_t>>;

// MD5 of the pieces taken one after the other.
std::string Md5Hex(BytePieces pieces);

// An MD5 computed piece by piece.
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  // False once any step has failed.
  bool Update(std::span<const uint8_t> piece);
  // The digest of everything added; nullopt when a step failed.
  std::optional<std::string> Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_ = true;
};

// An MD5 computed on a worker thread while the caller goes on producing the
// next pieces (reading the rest of a file, say). Every piece added must stay
// valid and unchanged until Finish() returns. The worker is a helper of the
// process's share (platform/sidebyside.h): where none is left or it cannot
// be started, the pieces are hashed as they are added. Nothing here throws.
class BackgroundMd5 {
 public:
  BackgroundMd5();
  ~BackgroundMd5();  // waits for the worker
  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  void Add(std::span<const uint8_t> piece);
  // Waits for every piece to be hashed: the digest, or nullopt on failure.
  std::optional<std::string> Finish();

 private:
  void Work();
  // Lets the worker hash what it has, then waits for it: from then on the
  // pieces are hashed on the caller's thread.
  void Drain();

  Md5Stream md5_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::span<const uint8_t>> pending_;
  bool closed_ = false;
  HelperThread worker_;   // started last: everything it uses is there
  bool working_ = false;  // a worker runs: pieces go to it
};

// Result codes of Md5HexOfFile, kept as the image check reports them.
enum Md5FileResult : int {
  kMd5Ok = 0,
  kMd5OpenFailed = -1,
  kMd5HashFailed = -4,
  kMd5ReadFailed = -5,
};

// MD5 of a whole file, read in 64 KiB pieces. Returns 0 and sets `hex`,
// or one of the negative codes above; a file that cannot be opened or is
// larger than `limit` is kMd5OpenFailed, one whose read fails
// kMd5ReadFailed ("<path> cannot be read: <reason>"), the reason noted as
// the failure's cause.
int Md5HexOfFile(const std::filesystem::path& path, std::string& hex, const InputLimit& limit = {});

}  // namespace tessaly
