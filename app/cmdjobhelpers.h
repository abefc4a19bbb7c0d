#pragma once
// Pure pieces of the command-line jobs: how a job's "Pack Mode" text and a
// folder job's mode argument choose the pack mode, and which files of an
// input folder a folder job looks at, in a fixed order. The folder's order
// decides which "flash map.ini" is found first and which of two images for
// one row is placed last, so it must not depend on the file system.
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Why a job's "Pack Mode" text names no mode, for the line under "pack mode
// error!": the text as given (escaped) and the words it must hold.
std::string JobPackModeCause(std::string_view text);

// The pack mode of a folder job's second argument, compared after ASCII
// letters are turned to lower case: "mp", "ota", "cfu", else kNone.
PackModeKind FolderJobPackMode(std::string_view argument);

// Why a folder job's mode argument names no mode: the argument as given
// (escaped) and the modes it may name.
std::string FolderJobPackModeCause(std::string_view argument);

// The log file of a JSON job: <exeDir>/Log/MPTessalyLog.log.
std::filesystem::path JsonLogPath(const std::filesystem::path& exeDir);

// Points standard output (stdio and std::cout alike) at a new file that
// replaces whatever was at `path` (a symlink there is replaced, never
// written through), after creating its folder when missing. Bytes are
// written unchanged.
// When the file cannot be opened, standard output stays as it was, `error`
// names the file and the reason, and the result is false.
bool RedirectStdoutToFile(const std::filesystem::path& path, std::string& error);

// What a folder job (chip, mode, input folder, output folder) needs before
// the main dialog starts, in this order: the input folder exists (else
// "<input> failed to create output directories!\r\n", -1); the mode names
// mp, ota or cfu in any case (else "pack mode error!\r\n", -14); the output
// folder and its subfolder named after the mode exist or can be made (else
// "failed to create output directories!\r\n", -2). A refusal's message is
// followed by a line with its cause ("the input folder <input> does not
// exist", FolderJobPackModeCause, "the folder <output>/<mode> cannot be
// made: Not a directory").
// Nothing is made here: the pack makes them once its checks have passed.
// The mode argument is turned to lower case in place. 0 when the job may go
// on. Messages go to `out`.
int32_t PrepareFolderJob(std::vector<std::string>& args, const std::function<void(std::string_view)>& out);

// Why `folder` cannot be made: nullopt when it is a folder, or when the
// nearest part of its path that exists is a folder this process may create
// entries in. Otherwise "the folder <folder> cannot be made: <reason>", the
// reason as the system words it ("Not a directory" for a file or anything
// but a folder in the way, "Permission denied").
std::optional<std::string> WhyFolderCannotBeMade(const std::filesystem::path& folder);

// The text with ASCII letters A to Z turned to lower case; other bytes kept.
std::string LowerAscii(std::string_view text);

// The order of file names in a folder: ASCII letters compared as capitals,
// then, between names equal so, the bytes as they are.
bool FolderNameLess(std::string_view a, std::string_view b);

// The names of the regular files of `folder` (links to regular files count;
// sub-folders, broken links and other kinds do not), in FolderNameLess
// order; nullopt when the folder cannot be read. Both throw std::bad_alloc
// when the listing cannot have its memory.
std::optional<std::vector<std::string>> ListFolderFiles(const std::filesystem::path& folder);
// The names of every entry of `folder`, of whatever kind (FIFOs, folders,
// broken links too), in FolderNameLess order; nullopt when the folder
// cannot be read.
std::optional<std::vector<std::string>> ListFolderEntries(const std::filesystem::path& folder);

// The first name equal to "flash map.ini" without regard to ASCII case.
std::optional<std::string> FindLayoutFileName(const std::vector<std::string>& names);

// Why `folder` offers no layout file although an entry is named like one:
// the first such entry in FolderNameLess order that is not a regular file,
// with its path and what it is ("<path> is a FIFO", "... is a device",
// "... is a folder", "... is a link to <target>, which does not exist").
// nullopt when no entry of that name is there or the folder cannot be read.
std::optional<std::string> LayoutEntryNotAFile(const std::filesystem::path& folder);

// The names that contain ".bin" (with case, anywhere in the name), in order.
std::vector<std::string> ImageFileNames(const std::vector<std::string>& names);

}  // namespace tessaly
