// The unpack steps of the Tirn2 operator on a fuzzed packet: the split of
// its tail and stored images planned as an unpack plans
// them, then the writing of what came out.
#include "fuzz/fuzzsupport.h"
#include "operators/tirn2packoper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::CTirn2PackOper oper;
  tessaly::fuzz::FuzzInput input(data, size);
  tessaly::fuzz::HandPacketInput(input, oper);
  tessaly::fuzz::RunUnpackSteps(oper);
  return 0;
}
