#pragma once
// Runs the independent Python readers kept beside the test support
// (packet_oracle.py, cfu_oracle.py) on a manifest.
#include <string>

#include "tests/support/tempdir.h"

namespace tessaly::test {

// Writes `manifest` as manifest.json in `dir` and runs the oracle `script`
// (such as "packet_oracle.py") on it; returns what it printed, standard
// error included.
std::string RunOracle(const TempDir& dir, const std::string& script, const std::string& manifest);

}  // namespace tessaly::test
