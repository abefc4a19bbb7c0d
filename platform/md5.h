#pragma once
// MD5 digests as 32 lower-case hexadecimal digits, for naming output files
// and verifying the digest carried in an input file's name.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tessaly {

// MD5 of a buffer.
std::string Md5Hex(std::span<const uint8_t> data);

// Result codes of Md5HexOfFile, kept as the image check reports them.
enum Md5FileResult : int {
  kMd5Ok = 0,
  kMd5OpenFailed = -1,
  kMd5HashFailed = -4,
  kMd5ReadFailed = -5,
};

// MD5 of a whole file, read in 1 MiB pieces into one buffer per thread. Returns 0 and sets `hex`,
// or one of the negative codes above.
int Md5HexOfFile(const std::filesystem::path& path, std::string& hex);

}  // namespace tessaly
