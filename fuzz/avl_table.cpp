// The raw bytes libtcc compiles a flash vendor list into (the input), taken
// as Corbelle takes them: from a memory file, their size checked, read back
// whole and finished into the table. Finishing writes only the entry count
// and the CRC-16, and a finished table finishes to itself.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "corbelle/avlfiles.h"
#include "corbelle/avltable.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corbelle;
  using tessaly::fuzz::Check;
  const UniqueFd memory(::memfd_create("flash_avl.bin", MFD_CLOEXEC));
  Check(memory.valid() && ::write(memory.get(), data, size) == static_cast<ssize_t>(size),
        "cannot write the compiled bytes into a memory file");
  if (CheckAvlTableSize(size) != AvlSizeCheck::kFits) {
    Check(size < kAvlHeaderSize || size > kAvlMaxTableSize, "a table of a usable size refused");
    return 0;
  }
  std::vector<uint8_t> table(size);
  Check(ReadExactlyFromStart(memory.get(), table) && std::equal(table.begin(), table.end(), data),
        "the compiled bytes do not read back");

  const AvlSummary summary = FinishAvlTable(table);
  Check(summary.count == (size - kAvlHeaderSize) / kAvlEntrySize && table[kAvlCountOffset] == summary.count,
        "the entry count is not the number of whole entries");
  Check((table[kAvlCrcOffset] | table[kAvlCrcOffset + 1] << 8) == summary.crc, "the CRC bytes are not the CRC");
  for (size_t i = 0; i < size; ++i) {
    if (i < kAvlCountOffset || i > kAvlCrcOffset + 1) Check(table[i] == data[i], "finishing changed a data byte");
  }
  const std::vector<uint8_t> finished = table;
  FinishAvlTable(table);
  Check(table == finished, "a finished table does not finish to itself");
  return 0;
}
