// Corbelle: keeps flash_avl.bin up to date with its C source flash_avl.c (and
// the flash_avl.h it includes). The source is compiled with libtcc into the
// raw bytes of its data; Corbelle then fills in the entry count and CRC-16 of
// the table header and replaces flash_avl.bin.
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <libtcc.h>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "corbelle/avlfiles.h"
#include "corbelle/avltable.h"
#include "corbelle/freshness.h"

namespace {

using namespace corbelle;

constexpr int kExitOk = 0;
constexpr int kExitNoCompiler = 1;
constexpr int kExitNoSource = 2;  // also: the working folder cannot be entered
constexpr int kExitCompileFailed = 3;
constexpr int kExitBinaryFailed = 4;

constexpr const char* kSourceFile = "flash_avl.c";
constexpr const char* kHeaderFile = "flash_avl.h";
constexpr const char* kBinaryFile = "flash_avl.bin";
constexpr const char* kUpdateMarker = "flash_avl.update";

// A vendor list is a few kilobytes of C; a source larger than this is refused
// from its size alone, before it is read or compiled.
constexpr uint64_t kMaxSourceSize = uint64_t{16} << 20;

struct TccDeleter {
  void operator()(TCCState* state) const { tcc_delete(state); }
};
using TccState = std::unique_ptr<TCCState, TccDeleter>;

void ReportTccMessage(void* /*opaque*/, const char* message) { std::fprintf(stderr, "%s\n", message); }

TccState NewTccState() {
  TccState state(tcc_new());
  if (state) tcc_set_error_func(state.get(), nullptr, ReportTccMessage);
  return state;
}

void ReportNoCompiler() { std::fputs("Could not create tcc state\n", stderr); }

// Without a '/' in argv[0] the program was found on PATH (or started without
// a name): it then works in the current folder. Otherwise it works in the
// folder of its own executable.
bool EnterWorkingFolder(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || std::strchr(argv[0], '/') == nullptr) return true;
  const std::optional<std::filesystem::path> folder = ExecutableFolder();
  return folder && ::chdir(folder->c_str()) == 0;
}

// An object file is never linked, so an undefined symbol would come out of
// it as zero bytes without a word. A second, in-memory compile of the same
// text, resolved without the C library (nothing is allocated or run), reports
// every symbol the source does not define; libtcc names them on stderr.
// Returns kExitOk when every symbol is defined.
int CheckSymbolsResolve(const char* text) {
  TccState state = NewTccState();
  if (!state) {
    ReportNoCompiler();
    return kExitNoCompiler;
  }
  tcc_set_options(state.get(), "-nostdlib -w");
  tcc_add_include_path(state.get(), ".");
  tcc_set_output_type(state.get(), TCC_OUTPUT_MEMORY);
  if (tcc_compile_string(state.get(), text) == -1 || tcc_relocate(state.get(), nullptr) == -1) {
    std::fputs("compile fail!\n", stdout);
    return kExitCompileFailed;
  }
  return kExitOk;
}

// Has libtcc write the raw bytes of the compiled data (.text, then .data)
// into a pipe that is drained into `table`. libtcc reports only a failed
// open, never a failed write: a file (even one in memory) could be cut short
// by a file-size limit or a full disk, and the short table would pass for
// the whole one. A pipe drained in memory takes every byte.
int ProduceTable(TCCState* state, std::vector<uint8_t>& table) {
  // Set after the output type, which would reset the format to ELF.
  tcc_set_options(state, "-Wl,--oformat=binary");
  uint64_t size = 0;
  const bool produced = CollectWrites(
      [state](const std::string& path) { return tcc_output_file(state, path.c_str()) == 0; },
      kAvlMaxTableSize + 1, table, size);
  if (!produced) {
    std::fputs("output flash avl binary error!\n", stdout);
    return kExitBinaryFailed;
  }

  std::printf("avl binary size: %" PRIu64 "\n", size);
  switch (CheckAvlTableSize(size)) {
    case AvlSizeCheck::kTooShort:
      std::fputs("avl binary too short!\n", stdout);
      return kExitBinaryFailed;
    case AvlSizeCheck::kTooLong:
      std::fputs("avl binary too long!\n", stdout);
      return kExitBinaryFailed;
    case AvlSizeCheck::kFits:
      break;
  }
  return kExitOk;
}

// flash_avl.c and flash_avl.h must be regular files: a FIFO would block the
// compiler's open, a device might never end. False after the message.
bool ReportNotRegular(const char* name, FileKind kind) {
  if (kind == FileKind::kMissing || kind == FileKind::kRegular) return false;
  std::fputs("open flash avl source error!\n", stdout);
  std::printf("%s is %s\n", name, FileKindText(kind));
  return true;
}

// The path of `name` in the working folder, for the messages that name a
// file: the program may have been started from anywhere.
std::string InWorkingFolder(const char* name) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string(name) : (folder / name).string();
}

// A source over kMaxSourceSize is refused before the compiler reads it.
// False when it fits, true after the message.
bool ReportTooLarge(const char* name, uint64_t size) {
  if (size <= kMaxSourceSize) return false;
  std::fputs("open flash avl source error!\n", stdout);
  std::printf("%s holds %" PRIu64 " bytes, more than the %" PRIu64 " bytes (16 MiB) a source may hold\n",
              InWorkingFolder(name).c_str(), size, kMaxSourceSize);
  return true;
}

int Run(int argc, char** argv) {
  if (!EnterWorkingFolder(argc, argv)) {
    std::fputs("change working folder error!\n", stdout);
    return kExitNoSource;
  }

  struct stat markerStatus {};
  if (::stat(kUpdateMarker, &markerStatus) == 0) std::fputs("flash avl update enable!\n", stdout);

  switch (DecideFreshness(ReadFileTime(kSourceFile), ReadFileTime(kHeaderFile), ReadFileTime(kBinaryFile))) {
    case Freshness::kUpToDate:
      std::fputs("binary is updated, no need to update!\n", stdout);
      return kExitOk;
    case Freshness::kFirstRun:
      std::fputs("first run, no binary found!\n", stdout);
      break;
    case Freshness::kRebuild:
      break;
  }

  TccState state = NewTccState();
  if (!state) {
    ReportNoCompiler();
    return kExitNoCompiler;
  }
  tcc_add_include_path(state.get(), ".");
  tcc_add_library_path(state.get(), ".");
  tcc_set_output_type(state.get(), TCC_OUTPUT_OBJ);

  FileFacts sourceFacts;
  std::optional<std::vector<uint8_t>> source = ReadFileUpTo(kSourceFile, kMaxSourceSize, sourceFacts);
  if (ReportNotRegular(kSourceFile, sourceFacts.kind) ||
      (sourceFacts.tooLarge && ReportTooLarge(kSourceFile, sourceFacts.size)))
    return kExitNoSource;
  // flash_avl.h is read by the compiler when the source includes it.
  uint64_t headerSize = 0;
  const FileKind headerKind = KindOfFile(kHeaderFile, &headerSize);
  if (ReportNotRegular(kHeaderFile, headerKind) ||
      (headerKind == FileKind::kRegular && ReportTooLarge(kHeaderFile, headerSize)))
    return kExitNoSource;
  if (!source) {
    std::fputs("open flash avl source error!\n", stdout);
    return kExitNoSource;
  }
  std::printf("avl source size: %zu\n", source->size());
  source->push_back(0);  // the compiler takes a zero-terminated text
  const char* text = reinterpret_cast<const char*>(source->data());

  if (tcc_compile_string(state.get(), text) == -1) {
    std::fputs("compile fail!\n", stdout);
    return kExitCompileFailed;
  }
  if (const int result = CheckSymbolsResolve(text); result != kExitOk) return result;

  std::vector<uint8_t> table;
  if (const int result = ProduceTable(state.get(), table); result != kExitOk) return result;

  const AvlSummary summary = FinishAvlTable(table);

  // The summary describes the table on disk, so it is printed only once the
  // table has replaced the previous one.
  std::string cause;
  switch (ReplaceFileContents(InWorkingFolder(kBinaryFile), table, &cause)) {
    case ReplaceResult::kReplaced:
      break;
    case ReplaceResult::kOpenFailed:
      std::fputs("open flash avl binary error!\n", stdout);
      std::printf("%s\n", cause.c_str());
      return kExitBinaryFailed;
    case ReplaceResult::kWriteFailed:
      std::fputs("write flash avl binary error!\n", stdout);
      std::printf("%s\n", cause.c_str());
      return kExitBinaryFailed;
  }
  std::printf("Chip: %05X Ver: %d, Flash Number: %d, CRC16: 0x%02X\n", static_cast<unsigned>(summary.chip),
              static_cast<int>(summary.version), static_cast<int>(summary.count), static_cast<unsigned>(summary.crc));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) would otherwise kill the process in the
  // middle of writing the table, with no word and its temporary file left.
  // Ignored, it makes the write fail with EFBIG, which is reported like a
  // full disk and leaves the previous table as it was.
  std::signal(SIGXFSZ, SIG_IGN);
  return Run(argc, argv);
}
