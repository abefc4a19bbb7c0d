/*
 * Checks an input file against the MD5 carried in its name. The 32 characters after the name's
 * last dash are compared with the digest of the file's bytes. When a run is given, the digest
 * comes from the bytes it holds, so the bytes later packed are those checked; otherwise the file
 * is hashed directly.
 */
#include "core/md5check.h"

#include "core/loadedinputs.h"
#include "platform/failure.h"
#include "platform/md5.h"
#include "platform/showntext.h"

namespace tessaly {

std::string GetFileNameFromPath(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

int VerifyFileMD5(const std::string& path, const std::string& expected) {
  std::string hex;
  const int rc = Md5HexOfFile(path, hex);
  if (rc != kMd5Ok) return rc;
  return hex == expected ? 0 : -8;
}

std::optional<std::string> Md5OfFileName(const std::string& path) {
  const std::string name = GetFileNameFromPath(path);
  const size_t dash = name.rfind('-');
  // For "disk-<32 hex>.bin" the 32 characters after the dash are taken and ".bin" is ignored.
  if (dash == std::string::npos || name.size() - dash - 1 < 32) return std::nullopt;
  return name.substr(dash + 1, 32);
}

int CheckMd5FileName(bool checkMd5, const std::string& path, LoadedInputs* run, const InputLimit& limit) {
  if (path.empty() || !checkMd5) return 0;
  const std::optional<std::string> expected = Md5OfFileName(path);
  if (!expected) {
    NoteFailure("its name carries no MD5 (name-<md5>.bin)");
    return kResultNameFormatError;
  }
  std::string hex;
  const int rc = run ? run->Digest(path, hex, limit) : Md5HexOfFile(path, hex, limit);
  if (rc == kMd5Ok && hex == *expected) return 0;
  // The 32 bytes are the name's, whatever they are: shown escaped, a UTF-8
  // character they cut in two included.
  if (rc == kMd5Ok)
    NoteFailure("the MD5 in its name (" + ShownBytes(*expected) + ") does not match its contents (" + hex + ")");
  // Only an open failure is kResultCannotOpen; a read or hash failure or a mismatch is
  // kResultMd5Error.
  return rc == kMd5OpenFailed ? kResultCannotOpen : kResultMd5Error;
}

}  // namespace tessaly
