#include "app/packcommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "platform/numparse.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Packet records are read back with the line ends a text-mode stream left:
// every "\r\n" the record meant became CR CR LF on disk.
constexpr std::string_view kRecordLineEnd = "\r\r\n";

void AppendRecordLine(std::string& out, std::string_view text) {
  out += text;
  out += kRecordLineEnd;
}

// What a file that is not a regular one is, after its path.
std::string NotRegularKind(mode_t mode) {
  if (S_ISFIFO(mode)) return " is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return " is a device";
  if (S_ISDIR(mode)) return " is a folder";
  return " is not a regular file";
}

}  // namespace

std::optional<std::string> ChoosePacketName(bool fileNameChecked, std::string_view editText) {
  std::string name;
  if (fileNameChecked) {
    if (editText.empty()) return std::nullopt;
    name = editText;
  } else {
    name = kDefaultPacketName;
  }
  if (name.find(".bin") == std::string::npos) name += ".bin";
  return name;
}

std::optional<std::string> ChoosePacketFolder(bool savePathChecked, std::string_view editText, bool handOver) {
  if (savePathChecked) {
    if (editText.empty()) return std::nullopt;
    return std::string(editText) + "/";
  }
  return std::string(handOver ? kHandOverPacketFolder : std::string_view("./"));
}

uint32_t ReadLayoutOtaTmpSize(const std::filesystem::path& layoutPath) {
  return ParseHexU32(ReadIniString(layoutPath, "HighLevel", "OTA_TMP_SIZE", ""));
}

std::vector<std::string> CompressionMarks(const CompressionChoice& choice, std::span<const PackRowText> rows) {
  std::vector<std::string> marks;
  if (choice.compressChecked && choice.layoutLoaded) {
    for (const PackRowText& row : rows) {
      if (static_cast<uint32_t>(ParseDecimalI32(row.size)) > choice.otaTmpSize) marks.push_back(row.type);
    }
  } else if (choice.compressChecked) {
    marks = {"Bank0 APP Image", "Bank1 APP Image", "Bank0 Upperstack Image", "Bank1 Upperstack Image"};
  } else if (choice.rawChecked && choice.otaChecked && choice.layoutLoaded && choice.otaTmpSize != 0) {
    // The single-bank OTA raw image carries the APP image compressed.
    marks = {"Bank0 APP Image"};
  }
  return marks;
}

std::string ReadyInfoText(std::span<const PackRowText> rows, const std::map<std::string, FileTypeInfo>& fileTypes,
                          const ImageBitmap& bits) {
  std::string out;
  for (const PackRowText& row : rows) {
    const auto type = fileTypes.find(row.type);
    if (type == fileTypes.end() || !bits.Test(type->second.slot)) continue;
    out += row.type;
    out += row.path.empty() ? " is required.\r\n" : " is not required.\r\n";
  }
  return out;
}

std::optional<FlashSpanClash> FirstFlashSpanClash(std::span<const FlashSpan> spans, uint32_t flashBase) {
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return spans[a].start != spans[b].start ? spans[a].start < spans[b].start : spans[a].end < spans[b].end;
  });
  uint64_t limit = flashBase;
  std::optional<size_t> before;
  for (const size_t i : order) {
    if (spans[i].start == 0) continue;
    if (spans[i].start < limit) return FlashSpanClash{i, before};
    limit = spans[i].end;
    before = i;
  }
  return std::nullopt;
}

bool FlashSpansConflict(std::vector<FlashSpan> spans, uint32_t flashBase) {
  return FirstFlashSpanClash(spans, flashBase).has_value();
}

std::string BuildPacketInfoRecord(const LocalTime& now, std::span<const std::string> rowPaths,
                                  std::string_view packetName) {
  char time[64];
  std::snprintf(time, sizeof time, "Time:%02d-%02d-%02d %02d:%02d:%02d ", ((now.year % 100) + 100) % 100,
                now.month, now.day, now.hour, now.minute, now.second);
  std::string record;
  AppendRecordLine(record, time);
  for (const std::string& path : rowPaths) {
    const size_t cut = path.find_last_of("/\\");
    AppendRecordLine(record, cut == std::string::npos ? std::string_view(path)
                                                      : std::string_view(path).substr(cut + 1));
  }
  AppendRecordLine(record, packetName);
  AppendRecordLine(record, kPacketInfoRule);
  return record;
}

bool AppendPacketInfo(const std::filesystem::path& path, std::string_view record) {
  std::string cause;
  return AppendPacketInfo(path, record, cause);
}

bool AppendPacketInfo(const std::filesystem::path& path, std::string_view record, std::string& cause) {
  // The record file grows by one record a pack and keeps the earlier ones,
  // so it is appended to in place rather than replaced whole. It is
  // appended to the file itself, never through a symlink planted in its
  // place, and only when what was opened is a regular file (a FIFO is
  // refused by the non-blocking open instead of blocking it).
  struct stat before {};
  const bool existed = ::lstat(path.c_str(), &before) == 0;  // a new file is removed again on failure
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    // The open's own error text would not say what is in the way: a link
    // gives ELOOP, a FIFO without a reader ENXIO, a folder EISDIR.
    if (existed && S_ISLNK(before.st_mode)) {
      cause = ShownName(path.string()) + " is a symbolic link: records are not written through one";
    } else if (existed && !S_ISREG(before.st_mode)) {
      cause = ShownName(path.string()) + NotRegularKind(before.st_mode);
    } else {
      cause = ShownName(path.string()) + " cannot be opened for appending: " + std::strerror(error);
    }
    return false;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    cause = ShownName(path.string()) + " cannot be opened for appending: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(opened.st_mode)) {
    cause = ShownName(path.string()) + NotRegularKind(opened.st_mode);
    ::close(fd);
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      cause = "writing into " + ShownName(path.string()) + " failed: " + std::strerror(n < 0 ? errno : ENOSPC);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (ok && ::fsync(fd) != 0 && errno != EINVAL) {
    ok = false;
    cause = "writing into " + ShownName(path.string()) + " failed: " + std::strerror(errno);
  }
  if (!ok && existed) {
    // Drop what this record left half-written; earlier records stay.
    if (::ftruncate(fd, opened.st_size) != 0) TESSALY_TRACE("AppendPacketInfo: ftruncate failed\n");
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    cause = "writing into " + ShownName(path.string()) + " failed: " + std::strerror(errno);
  }
  if (!ok && !existed) ::unlink(path.c_str());
  if (ok) cause.clear();
  return ok;
}

}  // namespace tessaly
