#pragma once
// Pure pieces of the command-line jobs: how a job's "Pack Mode" text and a
// folder job's mode argument choose the pack mode, and which files of an
// input folder a folder job looks at, in a fixed order. The folder's order
// decides which "flash map.ini" is found first and which of two images for
// one row is placed last, so it must not depend on the file system.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum class PackModeKind { kNone, kMP, kOTA, kCFU };
enum class PackOption { kNone, kRaw, kCompress };

struct PackModeWords {
  PackModeKind mode = PackModeKind::kNone;
  PackOption option = PackOption::kNone;
  bool operator==(const PackModeWords&) const = default;
};

// Reads a job's "Pack Mode" text. Words are the runs of ASCII letters and
// digits; every other byte separates them. The mode is the first of MP, OTA
// and CFU (in that priority) present as a whole word, compared with case;
// the option is RAW when that word is present, else COMPRESS when it is. So
// "OTA COMPRESS" is OTA with compression (a search for MP inside COMPRESS
// would have made it MP), and "mp" names no mode.
PackModeWords ParsePackModeText(std::string_view text);

// The pack mode of a folder job's second argument, compared after ASCII
// letters are turned to lower case: "mp", "ota", "cfu", else kNone.
PackModeKind FolderJobPackMode(std::string_view argument);

// The text with ASCII letters A to Z turned to lower case; other bytes kept.
std::string LowerAscii(std::string_view text);

// The order of file names in a folder: ASCII letters compared as capitals,
// then, between names equal so, the bytes as they are.
bool FolderNameLess(std::string_view a, std::string_view b);

// The names of the regular files of `folder` (links to regular files count;
// sub-folders, broken links and other kinds do not), in FolderNameLess
// order; nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> ListFolderFiles(const std::filesystem::path& folder);

// The first name equal to "flash map.ini" without regard to ASCII case.
std::optional<std::string> FindLayoutFileName(const std::vector<std::string>& names);

// The names that contain ".bin" (with case, anywhere in the name), in order.
std::vector<std::string> ImageFileNames(const std::vector<std::string>& names);

}  // namespace tessaly
