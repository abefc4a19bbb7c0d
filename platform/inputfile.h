#pragma once
// Inputs named by a path that came from outside: a job file, a layout, an
// image, a user-data file, a packet to unpack, a key file. What is not a
// regular file (a FIFO, a device, a folder, a socket) is refused before a
// byte is read, so no input can block the open, feed endless bytes or be
// read as a file it is not. A symbolic link to a regular file is fine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Size limits of inputs that state no length of their own.
inline constexpr uint64_t kMaxJobFileSize = uint64_t{16} << 20;    // a JSON job file
inline constexpr uint64_t kMaxLayoutFileSize = uint64_t{1} << 20;  // a flash layout file

// Opens `path` read-only without waiting and without making it the
// controlling terminal, checks that it is a regular file, and makes later
// reads blocking again. On success returns the descriptor (close-on-exec,
// owned by the caller) and sets `size` from fstat. On failure returns -1
// and sets `error` to the path and what it is: "<path> is a FIFO",
// "<path> is a device", "<path> is a folder", "<path> is not a regular
// file", or "<path> cannot be opened: <reason>"; errno is then the open's
// cause, EISDIR for a folder or EINVAL for any other kind of file.
int OpenInputFile(const std::filesystem::path& path, uint64_t& size, std::string& error);

// "<path> is larger than <limit>" (the limit in MiB or KiB when whole).
std::string InputTooLargeMessage(const std::filesystem::path& path, uint64_t limit);

// The whole of a regular file of at most `maxSize` bytes. nullopt with
// `error` set when it cannot be opened (as OpenInputFile), is larger than
// `maxSize` (InputTooLargeMessage, nothing read), or a read fails.
std::optional<std::vector<uint8_t>> ReadInputFile(const std::filesystem::path& path, uint64_t maxSize,
                                                  std::string& error);

}  // namespace tessaly
