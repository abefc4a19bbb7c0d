// The shipped library checked as the main program and outside tools see it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

// Checks the built shared library from outside, as a loader and the binutils tools see it. nm
// lists its defined dynamic symbols, dlopen and dlsym call the single expected export twice, ldd
// lists what it needs at load time, and readelf shows whether its dynamic section names code to
// run on load or unload. Every test takes the library's path from kLibrary, set by a build-time
// macro.
const std::string kLibrary = TESSALY_MARROWBY_PATH;

TEST(Marrowby, ExportsOnlyShowSelection) {
  const std::string out = test::RunCommand("nm -D --defined-only " + test::ShellQuote(kLibrary));
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.rfind(' ');
    // nm prints the symbol name as the last space-separated field, so the text after the last
    // space is kept; a line without a space is kept whole and empty lines are skipped.
    if (!line.empty()) names.insert(line.substr(space == std::string::npos ? 0 : space + 1));
  }
  EXPECT_EQ(names, std::set<std::string>{"ShowSelection"}) << out;
}

TEST(Marrowby, ShowSelectionReturns6093CEveryTime) {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto* show = reinterpret_cast<int32_t (*)()>(dlsym(handle, "ShowSelection"));
  ASSERT_NE(show, nullptr) << dlerror();
  EXPECT_EQ(show(), 0x6093C);
  EXPECT_EQ(show(), 0x6093C);
  dlclose(handle);
}

TEST(Marrowby, NeedsNoQtNoCxxRuntimeNoSanitizer) {
  const std::string out = test::RunCommand("ldd " + test::ShellQuote(kLibrary) + " 2>&1");
  ASSERT_FALSE(out.empty());
  // "not found" is what ldd prints for a dependency it cannot resolve.
  for (const char* bad : {"Qt", "libstdc++", "asan", "ubsan", "lsan", "tsan", "not found"})
    EXPECT_EQ(out.find(bad), std::string::npos) << bad << " in:\n" << out;
}

TEST(Marrowby, RunsNoCodeWhenLoaded) {
  const std::string out = test::RunCommand("readelf -d " + test::ShellQuote(kLibrary));
  ASSERT_NE(out.find("SONAME"), std::string::npos) << out;  // readelf did run
  // Any of these tags would make the dynamic loader run code when the library is loaded or
  // unloaded.
  for (const char* tag : {"(INIT)", "(FINI)", "(INIT_ARRAY)", "(FINI_ARRAY)", "(PREINIT_ARRAY)"})
    EXPECT_EQ(out.find(tag), std::string::npos) << tag << " in:\n" << out;
}

}  // namespace
}  // namespace tessaly
