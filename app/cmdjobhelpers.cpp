#include "app/cmdjobhelpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <system_error>

#include "app/qvxmptessaly.h"
#include "platform/files.h"
#include "platform/showntext.h"

namespace tessaly {
namespace {

bool IsAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

unsigned char UpperByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 'a' + 'A') : b;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !IsAsciiAlnum(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && IsAsciiAlnum(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::filesystem::path JsonLogPath(const std::filesystem::path& exeDir) {
  return exeDir / "Log" / "MPTessalyLog.log";
}

bool RedirectStdoutToFile(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::create_directories(folder, ec);  // a failure shows in the open
  // The log is standard output itself, written line by line as the job
  // runs so that a job that stops half way still leaves what it printed.
  // Like every other output it is a new file that replaces what was at its
  // name before a line is written: a symlink planted there is replaced,
  // never written through.
  const UniqueFd fd = CreateReplacingFile(path);
  if (!fd) {
    error = ShownName(path.string()) + ": " + std::strerror(errno);
    return false;
  }
  // What was written before belongs to the old standard output.
  std::cout.flush();
  std::fflush(stdout);
  const bool moved = ::dup2(fd.get(), STDOUT_FILENO) >= 0;
  const int saved = errno;
  if (!moved) {
    error = ShownName(path.string()) + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

int32_t PrepareFolderJob(std::vector<std::string>& args, const std::function<void(std::string_view)>& out) {
  using App = CQVXMPTessalyApp;
  if (args.size() != 4) return App::kExitCommandLine;
  std::error_code ec;
  if (!std::filesystem::exists(args[2], ec)) {
    out(ShownName(args[2]) + " failed to create output directories!\r\n");
    out(ec ? "the input folder " + ShownName(args[2]) + " cannot be looked at: " + ec.message() + "\r\n"
           : "the input folder " + ShownName(args[2]) + " does not exist\r\n");
    return App::kExitLogOrInput;
  }
  if (FolderJobPackMode(args[1]) == PackModeKind::kNone) {
    out("pack mode error!\r\n" + FolderJobPackModeCause(args[1]) + "\r\n");
    return App::kExitNoPackMode;
  }
  args[1] = LowerAscii(args[1]);
  // The folders themselves are made by the pack once its checks have
  // passed: a job that stops before leaves nothing behind.
  if (const std::optional<std::string> why = WhyFolderCannotBeMade(std::filesystem::path(args[3]) / args[1])) {
    out("failed to create output directories!\r\n");
    out(*why + "\r\n");
    return App::kExitSetup;
  }
  return App::kExitDone;
}

std::optional<std::string> WhyFolderCannotBeMade(const std::filesystem::path& folder) {
  const auto cannot = [&folder](const std::string& reason) {
    return "the folder " + ShownName(folder.string()) + " cannot be made: " + reason;
  };
  std::filesystem::path at = folder;
  bool missing = false;  // a folder below `at` is still to be made
  for (;;) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(at.empty() ? "." : at, ec);
    if (status.type() != std::filesystem::file_type::not_found) {
      // A part that cannot be looked at says why; one that is there but no
      // folder is what mkdir calls "Not a directory".
      if (status.type() == std::filesystem::file_type::none && ec) return cannot(ec.message());
      if (!std::filesystem::is_directory(status)) return cannot(std::strerror(ENOTDIR));
      if (missing && ::access((at.empty() ? std::filesystem::path(".") : at).c_str(), W_OK | X_OK) != 0)
        return cannot(std::strerror(errno));
      return std::nullopt;
    }
    const std::filesystem::path parent = at.parent_path();
    if (parent == at) return cannot(std::strerror(ENOENT));
    at = parent;
    missing = true;
  }
}

PackModeWords ParsePackModeText(std::string_view text) {
  const std::vector<std::string_view> words = Words(text);
  const auto has = [&](std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  PackModeWords out;
  if (has("MP")) {
    out.mode = PackModeKind::kMP;
  } else if (has("OTA")) {
    out.mode = PackModeKind::kOTA;
  } else if (has("CFU")) {
    out.mode = PackModeKind::kCFU;
  }
  if (has("RAW")) {
    out.option = PackOption::kRaw;
  } else if (has("COMPRESS")) {
    out.option = PackOption::kCompress;
  }
  return out;
}

std::string JobPackModeCause(std::string_view text) {
  constexpr std::string_view kWords = "the words MP, OTA or CFU (in capitals, optionally with RAW or COMPRESS)";
  if (text.empty()) return "the job gives no \"Pack Mode\": it must hold one of " + std::string(kWords);
  return "the \"Pack Mode\" \"" + ShownName(text) + "\" holds none of " + std::string(kWords);
}

std::string FolderJobPackModeCause(std::string_view argument) {
  return "the pack mode \"" + ShownName(argument) + "\" is none of mp, ota or cfu (in any case)";
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

PackModeKind FolderJobPackMode(std::string_view argument) {
  const std::string mode = LowerAscii(argument);
  if (mode == "mp") return PackModeKind::kMP;
  if (mode == "ota") return PackModeKind::kOTA;
  if (mode == "cfu") return PackModeKind::kCFU;
  return PackModeKind::kNone;
}

bool FolderNameLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = UpperByte(a[i]);
    const unsigned char y = UpperByte(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for letter case: the bytes decide (capitals first).
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

namespace {

// The folder is read with the system's calls rather than the library's
// directory iterator, which makes its entries in functions that may not
// throw: a lack of memory there would end the process. A listing the system
// cannot make for want of memory is no missing folder or file: it fails the
// run as out of memory.
std::optional<std::vector<std::string>> ListFolder(const std::filesystem::path& folder, bool filesOnly) {
  DIR* const opened = ::opendir(folder.c_str());
  if (opened == nullptr) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return std::nullopt;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      if (errno == ENOMEM) throw std::bad_alloc();
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (filesOnly) {
      // Follows links: a link to a file counts, a broken link does not.
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) {
        if (errno == ENOMEM) throw std::bad_alloc();
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return FolderNameLess(a, b); });
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> ListFolderFiles(const std::filesystem::path& folder) {
  return ListFolder(folder, true);
}

std::optional<std::vector<std::string>> ListFolderEntries(const std::filesystem::path& folder) {
  return ListFolder(folder, false);
}

std::optional<std::string> FindLayoutFileName(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (LowerAscii(name) == "flash map.ini") return name;
  }
  return std::nullopt;
}

std::optional<std::string> LayoutEntryNotAFile(const std::filesystem::path& folder) {
  const std::optional<std::vector<std::string>> entries = ListFolderEntries(folder);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  for (const std::string& name : *entries) {
    if (LowerAscii(name) == "flash map.ini") names.push_back(name);
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = folder / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) continue;
      if (S_ISFIFO(st.st_mode)) return ShownName(path.string()) + " is a FIFO";
      if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return ShownName(path.string()) + " is a device";
      if (S_ISDIR(st.st_mode)) return ShownName(path.string()) + " is a folder";
      return ShownName(path.string()) + " is not a regular file";
    }
    const int cause = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::error_code readEc;
      const std::filesystem::path target = std::filesystem::read_symlink(path, readEc);
      const std::string to = readEc ? std::string("a target") : ShownName(target.string());
      if (cause == ENOENT) return ShownName(path.string()) + " is a link to " + to + ", which does not exist";
      return ShownName(path.string()) + " is a link to " + to + ", which cannot be reached: " + std::strerror(cause);
    }
    return ShownName(path.string()) + " cannot be read: " + std::strerror(cause);
  }
  return std::nullopt;
}

std::vector<std::string> ImageFileNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (name.find(".bin") != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace tessaly
