#pragma once
// Ini files read and written the way the Windows private-profile functions do,
// so settings and layout files made by either side read the same:
// - sections and keys match without regard to ASCII case; the first matching
//   section, and the first matching key in it, wins;
// - values are trimmed of blanks and lose one pair of surrounding quotes
//   ("..." or '...'); they are never cut to a buffer length;
// - CR LF, a lone LF and a lone CR each end a line, when reading and when
//   deciding whether the last line needs a line end before an insert;
// - lines starting with ';' are comments;
// - a write replaces the key's line in place or inserts one line; every other
//   byte of the file (comments, order, line ends, a UTF-8 BOM) is kept; new
//   lines and new files use CRLF;
// - no folder is ever created, and removing a file is left to the caller.
// Not QSettings: that escapes, reorders and rewrites the whole file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaly {

// The value of [section] key, or `defaultValue` when the file, the section or
// the key is missing (or the file cannot be read).
std::string ReadIniString(const std::filesystem::path& file, std::string_view section,
                          std::string_view key, std::string_view defaultValue);

// Sets [section] key = value, creating the key, the section or the file as
// needed. False when the file cannot be written (the folder is missing, the
// file is read-only, a write fails; the old file is then left unchanged), or
// when the section or key is empty, or a text holds a line break or the key an
// '=' (they would make a different file from what was asked). A value the
// reader would trim or unquote is written inside one more pair of quotes, so
// that it reads back as it was given.
bool WriteIniString(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view value);

// A profile file read once and then looked up in memory: Read() gives what
// ReadIniString would give for the same bytes, without reading the file
// again for every key.
class IniFile {
 public:
  IniFile() = default;  // no file: every key gives its default
  explicit IniFile(std::string_view text);

  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue) const;

 private:
  // Section and key names in ASCII lower case; the first section of a name
  // and the first key of a name inside it win, as in the file.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections_;
};

// Reads `file` (a regular file of at most `maxSize` bytes, platform/inputfile.h)
// into `out`. False with `error` naming the path and the reason.
bool LoadIniFile(const std::filesystem::path& file, uint64_t maxSize, IniFile& out, std::string& error);

}  // namespace tessaly
