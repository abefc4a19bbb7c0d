#include "platform/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "platform/files.h"
#include "platform/inputfile.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNewLine = "\r\n";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// One line of the file: its content [begin, end) without the line end, and
// `next`, the offset just behind its line end (or the end of the file).
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

// CR LF, a lone LF and a lone CR each end a line.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    size_t next = end;
    if (next < text.size()) next += text.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

bool EndsInLineEnd(std::string_view text) { return text.ends_with('\n') || text.ends_with('\r'); }

std::optional<std::string_view> SectionName(std::string_view line) {
  const std::string_view t = Trim(line);
  if (!t.starts_with('[')) return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

std::optional<Entry> ParseEntry(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Entry{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Where a section and a key sit in the file (line indexes).
struct Location {
  std::optional<size_t> section;    // header of the first matching section
  std::optional<size_t> key;        // first matching key inside it
  std::optional<size_t> lastEntry;  // last key line of that section
};

Location Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
  Location loc;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = text.substr(lines[i].begin, lines[i].end - lines[i].begin);
    if (auto name = SectionName(line)) {
      if (loc.section) break;  // the first matching section has ended
      if (EqualsNoCase(*name, section)) loc.section = i;
      continue;
    }
    if (!loc.section) continue;
    if (auto entry = ParseEntry(line)) {
      loc.lastEntry = i;
      if (!loc.key && EqualsNoCase(entry->key, key)) loc.key = i;
    }
  }
  return loc;
}

std::optional<std::string> ReadText(const std::filesystem::path& file) {
  auto bytes = ReadWholeFile(file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Replaces an existing file through the checked writer, keeping its
// permission bits, so a failed write never leaves a half-written settings
// file behind.
bool ReplaceFile(const std::filesystem::path& file, const std::string& content) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || ::access(file.c_str(), W_OK) != 0) return false;
  CheckedFileWriter writer;
  return writer.Open(file) && writer.SetMode(st.st_mode & 07777) && writer.Write(AsBytes(content)) &&
         writer.Commit();
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The value as written, so that a reader gives it back: one the reader
// would trim or unquote (blanks at an end, a pair of surrounding quotes)
// is put inside one more pair of quotes, which the reader takes off again.
// Every other value is written as it is.
std::string StoredValue(std::string_view value) {
  if (Trim(value).size() == value.size() && Unquote(value).size() == value.size()) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

}  // namespace

std::string ReadIniString(const std::filesystem::path& file, std::string_view section,
                          std::string_view key, std::string_view defaultValue) {
  const auto text = ReadText(file);
  if (!text) return std::string(defaultValue);
  const auto lines = SplitLines(*text);
  const Location loc = Locate(*text, lines, section, key);
  if (!loc.key) return std::string(defaultValue);
  const Line& l = lines[*loc.key];
  const auto entry = ParseEntry(std::string_view(*text).substr(l.begin, l.end - l.begin));
  return std::string(Unquote(entry->value));
}

bool WriteIniString(const std::filesystem::path& file, std::string_view section,
                    std::string_view key, std::string_view value) {
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || key.find('=') != std::string_view::npos) {
    TESSALY_TRACE("WriteIniString: refused section, key or value\n");
    return false;
  }
  const std::string entryLine = std::string(key) + "=" + StoredValue(value);

  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return false;
    const std::string content =
        "[" + std::string(section) + "]" + std::string(kNewLine) + entryLine + std::string(kNewLine);
    return WriteFileChecked(file, AsBytes(content));
  }

  auto text = ReadText(file);
  if (!text) return false;
  const auto lines = SplitLines(*text);
  const Location loc = Locate(*text, lines, section, key);
  std::string& t = *text;
  if (loc.key) {
    const Line& l = lines[*loc.key];
    t.replace(l.begin, l.end - l.begin, entryLine);
  } else if (loc.section) {
    const Line& after = lines[loc.lastEntry ? *loc.lastEntry : *loc.section];
    std::string insert = entryLine + std::string(kNewLine);
    if (after.next == after.end) insert.insert(0, kNewLine);  // last line had no line end
    t.insert(after.next, insert);
  } else {
    if (!t.empty() && !EndsInLineEnd(t)) t += kNewLine;
    t += "[" + std::string(section) + "]" + std::string(kNewLine) + entryLine + std::string(kNewLine);
  }
  return ReplaceFile(file, t);
}

namespace {

std::string LowerAsciiText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace

IniFile::IniFile(std::string_view text) {
  // The lines as SplitLines cuts them, walked without keeping them.
  size_t pos = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  std::unordered_map<std::string, std::string>* current = nullptr;
  const char* const data = text.data();
  const size_t size = text.size();
  while (pos < size) {
    size_t end = pos;
    while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end < size ? end + (data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1) : end;
    // Comments, and lines outside a section that are no section header,
    // hold nothing to look up.
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || line[first] == ';' || (!current && line[first] != '[')) continue;
    if (auto name = SectionName(line)) {
      // A later section of a name already seen is never looked into.
      const auto [at, fresh] = sections_.try_emplace(LowerAsciiText(*name));
      current = fresh ? &at->second : nullptr;
      continue;
    }
    if (!current) continue;
    if (auto entry = ParseEntry(line)) current->try_emplace(LowerAsciiText(entry->key), Unquote(entry->value));
  }
}

std::string IniFile::Read(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  const auto s = sections_.find(LowerAsciiText(section));
  if (s == sections_.end()) return std::string(defaultValue);
  const auto k = s->second.find(LowerAsciiText(key));
  return k == s->second.end() ? std::string(defaultValue) : k->second;
}

bool LoadIniFile(const std::filesystem::path& file, uint64_t maxSize, IniFile& out, std::string& error) {
  const auto bytes = ReadInputFile(file, maxSize, error);
  if (!bytes) return false;
  out = IniFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return true;
}

}  // namespace tessaly
