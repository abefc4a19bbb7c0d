#include "core/md5check.h"

#include "platform/md5.h"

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

int CheckMd5FileName(bool checkMd5, const std::string& path) {
  if (path.empty()) return 0;
  const std::string name = GetFileNameFromPath(path);
  if (!checkMd5) return 0;
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos) return kResultNameFormatError;
  if (name.size() - dash - 1 < 32) return kResultNameFormatError;
  const int rc = VerifyFileMD5(path, name.substr(dash + 1, 32));
  if (rc == 0) return 0;
  return rc == kMd5OpenFailed ? kResultCannotOpen : kResultMd5Error;
}

}  // namespace tessaly
