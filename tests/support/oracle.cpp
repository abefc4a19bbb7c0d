/*
 * Writes the manifest to a file in the TempDir and runs the named Python script from
 * TESSALY_TEST_SUPPORT_DIR on it through RunCommand, with both paths shell-quoted.
 */
#include "tests/support/oracle.h"

#include <filesystem>

namespace tessaly::test {

std::string RunOracle(const TempDir& dir, const std::string& script, const std::string& manifest) {
  const std::filesystem::path path = dir.WriteText("manifest.json", manifest);
  const std::string oracle = std::string(TESSALY_TEST_SUPPORT_DIR) + "/" + script;
  return RunCommand("python3 " + ShellQuote(oracle) + " " + ShellQuote(path.string()) + " 2>&1");
}

}  // namespace tessaly::test
