/*
 * Implements the two settings stores. The file store hands reads and writes to the platform ini
 * helpers and deletes the whole file for Remove. The memory store keeps one map per file, keyed by
 * the lexically normal path, and inside it one entry per lower-cased section and key.
 * UnkeptPathCause checks a path before a setting keeps it.
 */
#include "app/settingsstore.h"

#include <system_error>

#include "platform/ini.h"

namespace tessaly {
namespace {

// Lexical only, with no disk access: "./PackSetting.ini" and "PackSetting.ini" give one key, but a
// symlink and its target stay two files.
std::string FileKey(const std::filesystem::path& file) { return file.lexically_normal().string(); }

// Folds only ASCII A-Z, so "PackFile" and "Path" give "packfile\npath". The '\n' separator cannot
// clash because Write refuses line breaks in section and key.
std::string EntryKey(std::string_view section, std::string_view key) {
  std::string out;
  out.reserve(section.size() + key.size() + 1);
  for (const char c : section) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  out += '\n';
  for (const char c : key) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

// Line breaks are checked first, so a path holding both a line break and a NUL gets the line-break
// cause.
std::string UnkeptPathCause(std::string_view path) {
  if (path.find_first_of("\r\n") != std::string_view::npos)
    return "its path holds a line break, which the settings file cannot keep";
  if (path.find('\0') != std::string_view::npos) return "its path holds a NUL byte, which no file name can hold";
  return "";
}

std::string FileSettingsStore::Read(const std::filesystem::path& file, std::string_view section,
                                    std::string_view key, std::string_view defaultValue) const {
  return ReadIniString(file, section, key, defaultValue);
}

bool FileSettingsStore::Write(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view value) {
  return WriteIniString(file, section, key, value);
}

// std::filesystem::remove sets no error when the file is already absent, so a missing file counts
// as success.
bool FileSettingsStore::Remove(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return !ec;
}

std::string MemorySettingsStore::Read(const std::filesystem::path& file, std::string_view section,
                                      std::string_view key, std::string_view defaultValue) const {
  // An unknown file and an unknown entry both give the default.
  const auto f = files_.find(FileKey(file));
  if (f == files_.end()) return std::string(defaultValue);
  const auto e = f->second.find(EntryKey(section, key));
  return e == f->second.end() ? std::string(defaultValue) : e->second;
}

bool MemorySettingsStore::Write(const std::filesystem::path& file, std::string_view section,
                                std::string_view key, std::string_view value) {
  // The same refusals as the file store, so a job and an interactive run
  // accept the same settings.
  if (section.empty() || key.empty()) return false;
  for (const std::string_view text : {section, key, value}) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return false;
  }
  // Only the key is refused for '='; a value may hold it.
  if (key.find('=') != std::string_view::npos) return false;
  files_[FileKey(file)][EntryKey(section, key)] = std::string(value);
  return true;
}

bool MemorySettingsStore::Remove(const std::filesystem::path& file) {
  // Erasing a file that was never written is no error, so this always reports success.
  files_.erase(FileKey(file));
  return true;
}

}  // namespace tessaly
