#pragma once
// What the memory sweeps (oom_sweep_e2e_test.cpp, oom_sweep_unpack_test.cpp)
// share: which K a sweep tries and what they may not yet hold a run to.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::test {

// A run writes each output to its temporary, then commits them all (the
// packet, the mega pack, the CFU files, the unpacked files, the packet
// record) after its last allocation: a run that fails for want of memory
// leaves no temporary file, no output and no record behind. False while a
// failed run can still leave one; the sweeps then count such runs and put
// the folder back, instead of failing.
inline constexpr bool kOutputsCommitTogether = true;

// The read-ahead and hashing workers end their own lack of memory: a run
// whose failing allocation was one of theirs finishes or fails as any
// other. False while such a run can still abort; those runs are then
// counted apart (the hook says the failure was on a helper thread), never
// taken as a pass of a run that failed on its own thread.
inline constexpr bool kHelperThreadsEndTheirLackOfMemory = true;

// The dialog's unpack stops at a lack of memory in the steps after its
// files are written (the carried layout loaded again, the rows checked, the
// log): it never says "Unpack Done" beside the out-of-memory box. False
// while those steps can still show their box and go on; the sweep then
// counts such runs instead of failing.
inline constexpr bool kUnpackStopsAfterItsFiles = true;

// The allocations that follow each mark of a run (failingallocation.h: a
// file opened for reading, a file named) that a sweep fails one by one,
// whatever its stride: where a reader or a commit could take a lack of
// memory for something else, or go on without the file.
inline constexpr uint64_t kAfterMark = 8;

// Every `stride`-th K of a run of `count` allocations, so that a kind takes
// about `runs` runs; MPTESSALY_SWEEP_STRIDE in the environment sets the
// stride (1 sweeps every K).
inline uint64_t SweepStride(uint64_t count, uint64_t runs) {
  if (const char* text = std::getenv("MPTESSALY_SWEEP_STRIDE")) {
    const uint64_t stride = std::strtoull(text, nullptr, 10);
    if (stride > 0) return stride;
  }
  return std::max<uint64_t>(1, (count + runs - 1) / runs);
}

// The lines of `text` that speak of a lack of memory but are neither of
// the two forms of its cause: "out of memory: could not allocate <N> bytes
// for <what>", or "out of memory: the run could not have the memory it
// needed" where what is not known. A bare byte count, or a purpose lost on
// the way, tells the user nothing to act on.
inline std::vector<std::string> OutOfMemoryLinesOfNoForm(std::string_view text) {
  static const std::regex sized("out of memory: could not allocate [0-9]+ bytes for \\S.*");
  static const std::string unknown = "out of memory: the run could not have the memory it needed";
  std::vector<std::string> odd;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line(text.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("out of memory") != std::string::npos && line != unknown && !std::regex_match(line, sized))
      odd.push_back(line);
    at = end + 1;
  }
  return odd;
}

}  // namespace tessaly::test
