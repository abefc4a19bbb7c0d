// Loading a flash layout file as the main dialog does: read once, then the
// keys of every image row looked up in memory. The file is 50 MB: a valid
// head, then comment lines, then the keys of the high-level section last,
// so that every lookup depends on the whole file having been read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include "platform/ini.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 50'000'000;

// The keys LoadLayout asks for with one row of each kind of image.
constexpr const char* kRowKeys[] = {
    "BANK0_APP_ADDR", "BANK0_APP_SIZE", "BANK1_APP_ADDR", "BANK1_APP_SIZE", "BANK0_ROM_PATCH_ADDR",
    "BANK0_ROM_PATCH_SIZE", "BANK1_ROM_PATCH_ADDR", "BANK1_ROM_PATCH_SIZE", "OTA_TMP_ADDR", "OTA_TMP_SIZE",
    "SYS_CFG_ADDR", "SYS_CFG_SIZE", "BANK0_SECURE_BOOT_ADDR", "BANK0_SECURE_BOOT_SIZE", "APP_DS_ADDR",
};

class LayoutFile {
 public:
  LayoutFile() {
    char name[] = "/tmp/layout_bench_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    path_ = name;
    std::ofstream out(path_, std::ios::binary);
    out << "[Property]\r\nFLASH_SIZE=4096\r\nFLASH_ADDR=0x800000\r\nIMG_HDR_SIZE=512\r\n";
    const std::string comment = "; padding line of a large layout file, kept to test the reader\r\n";
    size_t written = 64;
    while (written < kFileSize) {
      out << comment;
      written += comment.size();
    }
    out << "[HighLevel]\r\n";
    uint32_t address = 0x801000;
    for (const char* key : kRowKeys) {
      char line[96];
      std::snprintf(line, sizeof line, "%s=0x%08X\r\n", key, address);
      address += 0x1000;
      out << line;
    }
  }
  ~LayoutFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_LoadLayout50MB(benchmark::State& state) {
  static const LayoutFile file;
  for (auto _ : state) {
    tessaly::IniFile layout;
    std::string error;
    if (!tessaly::LoadIniFile(file.path(), std::numeric_limits<uint64_t>::max(), layout, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    size_t found = layout.Read("Property", "FLASH_SIZE", "").size() + layout.Read("Property", "IMG_HDR_SIZE", "").size();
    for (const char* key : kRowKeys) found += layout.Read("HighLevel", key, "").size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_LoadLayout50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
