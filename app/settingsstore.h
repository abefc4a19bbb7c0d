#pragma once
// Where the dialogs keep their settings ([PackFile], [FileSelect], [OTAHeader]
// ...). Interactive and hand-over runs use the ini files themselves; a
// command-line job uses the in-memory store, so it never reads, writes or
// deletes a user's "./PackSetting.ini". Layout files are inputs and are read
// directly, never through a store.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tessaly {

// The dialogs' settings file, in the working folder.
inline constexpr char kPackSettingsFile[] = "./PackSetting.ini";

// Why `path` cannot be chosen for a setting that keeps it (an image row, a
// user-data row), or empty when it can: a line break cannot be kept in a
// settings file, and a NUL byte can be in no file's name (the path would
// name another file). Every other byte reads back as it was written.
std::string UnkeptPathCause(std::string_view path);

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value of [section] key in `file`, or `defaultValue` when absent.
  virtual std::string Read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                           std::string_view defaultValue) const = 0;
  // Sets [section] key = value; false when it cannot be kept.
  virtual bool Write(const std::filesystem::path& file, std::string_view section, std::string_view key,
                     std::string_view value) = 0;
  // Drops every setting of `file` (the file itself for the file store); true
  // when nothing of it is left.
  virtual bool Remove(const std::filesystem::path& file) = 0;
};

// The ini files on disk, with the Windows private-profile rules of platform/ini.
class FileSettingsStore final : public SettingsStore {
 public:
  std::string Read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view defaultValue) const override;
  bool Write(const std::filesystem::path& file, std::string_view section, std::string_view key,
             std::string_view value) override;
  bool Remove(const std::filesystem::path& file) override;
};

// Settings held in memory for the life of the store, with the same rules:
// sections and keys match without regard to ASCII case, values are kept as
// written. Files are told apart by their lexically normal path.
class MemorySettingsStore final : public SettingsStore {
 public:
  std::string Read(const std::filesystem::path& file, std::string_view section, std::string_view key,
                   std::string_view defaultValue) const override;
  bool Write(const std::filesystem::path& file, std::string_view section, std::string_view key,
             std::string_view value) override;
  bool Remove(const std::filesystem::path& file) override;

 private:
  // file -> lower-cased "section" '\n' "key" -> value
  std::map<std::string, std::map<std::string, std::string>> files_;
};

}  // namespace tessaly
