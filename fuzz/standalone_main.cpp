// A driver for the fuzz targets where no fuzzing engine is linked (the g++
// sanitizer build the tests run in): it feeds the target every file named
// or found in the folders named, then a fixed number of deterministic
// mutations of them, from a fresh temporary working folder. A finding
// aborts, as under the engine; anything written beside the working folder
// fails the run.
//
//   fuzz_<target> [-runs=N] [-seed=S] [-max_len=N] [other -options] <file or folder>...
//
// Options of the fuzzing engine that this driver has no use for are
// accepted and ignored, so one command line serves both.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tests/support/mutation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

size_t OptionValue(std::string_view arg, std::string_view name, size_t fallback) {
  if (!arg.starts_with(name)) return fallback;
  return static_cast<size_t>(std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10));
}

// What runs now, told when the target aborts: the input's origin and, for
// a short input, its bytes in hex (to be replayed as a file).
std::string g_current;

void OnAbort(int) {
  std::fprintf(stderr, "while running %s\n", g_current.c_str());
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

std::string Describe(const std::string& origin, const std::vector<uint8_t>& input) {
  std::string text = origin + " (" + std::to_string(input.size()) + " bytes)";
  if (input.size() > 4096) return text;
  text += ":\n";
  static const char kHex[] = "0123456789abcdef";
  for (const uint8_t b : input) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

void Run(const std::vector<uint8_t>& input) {
  // A copy of exactly the input's length, so an over-read is seen.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(input.size(), 1)]);
  std::copy(input.begin(), input.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t runs = 0;
  size_t seed = 1;
  size_t maxLen = 1 << 16;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("-")) {
      runs = OptionValue(arg, "-runs=", runs);
      seed = OptionValue(arg, "-seed=", seed);
      maxLen = OptionValue(arg, "-max_len=", maxLen);
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      for (const auto& e : fs::directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(fs::absolute(e.path()));
      }
    } else {
      files.push_back(fs::absolute(arg));
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<uint8_t>> inputs;
  for (const fs::path& f : files) {
    auto bytes = tessaly::ReadWholeFile(f);
    if (!bytes) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], f.c_str());
      return 2;
    }
    if (bytes->size() > maxLen) bytes->resize(maxLen);
    inputs.push_back(std::move(*bytes));
  }
  if (inputs.empty()) inputs.emplace_back();

  std::string top = (fs::temp_directory_path() / "tessaly-fuzz-XXXXXX").string();
  if (mkdtemp(top.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path work = fs::path(top) / "work";
  fs::create_directory(work);
  fs::current_path(work);

  std::signal(SIGABRT, OnAbort);
  for (size_t k = 0; k < inputs.size(); ++k) {
    g_current = Describe(files.empty() ? "the empty input" : files[k].string(), inputs[k]);
    Run(inputs[k]);
  }
  std::mt19937 rng(static_cast<uint32_t>(seed));
  for (size_t i = 0; i < runs; ++i) {
    std::vector<uint8_t> input = inputs[tessaly::test::Below(rng, inputs.size())];
    std::string what;
    const size_t count = 1 + tessaly::test::Below(rng, 4);
    for (size_t m = 0; m < count; ++m) tessaly::test::MutateOnce(input, rng, what);
    if (input.size() > maxLen) input.resize(maxLen);
    g_current = Describe("mutation " + std::to_string(i) + " of seed " + std::to_string(seed) + ":" + what, input);
    Run(input);
  }

  fs::current_path(top);
  bool clean = true;
  for (const auto& e : fs::directory_iterator(top)) clean = clean && e.path() == work;
  std::error_code ec;
  fs::remove_all(top, ec);
  if (!clean) {
    std::fprintf(stderr, "%s: a file appeared outside the working folder\n", argv[0]);
    return 1;
  }
  std::printf("%s: %zu inputs, %zu mutations, no finding\n", fs::path(argv[0]).filename().c_str(), inputs.size(),
              runs);
  return 0;
}
