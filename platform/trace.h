#pragma once
// The debug trace: diagnostic lines naming the failing function. Off unless
// the environment variable MPTESSALY_TRACE is "1"; then it goes to stderr.
// Standard output is a job's log, so traces never go there.
#include <functional>
#include <string_view>

namespace tessaly {

void TraceLine(const char* file, int line, std::string_view message);

// Routes traces to `sink` (enabled regardless of the environment) until
// called again with an empty function. Meant for tests.
void SetTraceSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace tessaly

#define TESSALY_TRACE(msg) ::tessaly::TraceLine(__FILE__, __LINE__, (msg))
