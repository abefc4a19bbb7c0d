#pragma once
// A fresh temporary folder per test, removed afterwards. Tests write only
// here, never into the source tree or the working folder.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tessaly::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes a file below the folder and returns its full path.
  std::filesystem::path Write(const std::string& name, std::span<const uint8_t> data) const;
  std::filesystem::path WriteText(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadAll(const std::filesystem::path& path);

// Runs a shell command and returns its standard output (for outside oracles
// such as md5sum, xz or iconv).
std::string RunCommand(const std::string& command);

// Quotes a path for the shell.
std::string ShellQuote(const std::string& text);

// Quotes a text as a JSON string (the manifests the Python oracles read).
std::string JsonQuote(const std::string& text);

}  // namespace tessaly::test
