#pragma once
// The check that an image file's content matches the MD5 digest carried at
// the end of its file name ("stem-<32 hex digits>.bin").
#include <optional>
#include <string>
#include <string_view>

#include "platform/inputfile.h"

namespace tessaly {

// Result codes of the image checks that come from the string table.
inline constexpr int kResultMd5Error = 200;         // ": MD5 Check error! \r\n"
inline constexpr int kResultNameFormatError = 201;  // ": File Name format error! \r\n"
inline constexpr int kResultCannotOpen = 206;       // ": File Cannot open! \r\n"

// The file-name part of a path, extension included; '/' and '\' both
// separate folders because paths may come from Windows job files.
std::string GetFileNameFromPath(std::string_view path);

class LoadedInputs;

// 0 when the file's MD5 in lower-case hex equals `expected` exactly;
// -1 when the file cannot be opened, -4/-5 for a hash or read failure,
// -8 when the digests differ. The file is read each time.
int VerifyFileMD5(const std::string& path, const std::string& expected);

// The 32 characters after the last '-' of the path's file name, which an
// image file's name carries as its MD5; nullopt when there is no '-' or
// fewer than 32 characters follow it.
std::optional<std::string> Md5OfFileName(const std::string& path);

// The MD5 part of an image check: 0 (empty path, check off, or digest
// matches), 201 (no '-' or fewer than 32 characters after the last one),
// 206 (file cannot be opened) or 200 (any other mismatch or failure). With
// the run's inputs the file is read once per run and its bytes are kept for
// loading; without, it is read for this check alone. A file larger than
// `limit` is not read: 206, its reason noted as the failure's cause; so is
// a file whose bytes there is not the memory to hold.
int CheckMd5FileName(bool checkMd5, const std::string& path, LoadedInputs* run = nullptr,
                     const InputLimit& limit = {});

}  // namespace tessaly
