// The unpack command on a fuzzed file (the input after a chip selector
// byte): the main dialog of that chip reads it as an image packet or a mega
// pack, as its first two bytes say, and writes what it holds into the save
// folder beside it, which is the scratch output folder.
#include "core/packetread.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/maindialog.h"
#include "platform/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  fuzz::FuzzInput input(data, size);
  fuzz::MainDialog dialog(fuzz::DialogChip(input.U8()));
  const auto file = input.Rest();
  // A mega pack is named <folder>-<md5>.bin, so its name passes the check.
  const bool mega = file.size() >= 2 && (file[0] | file[1] << 8) == kMegaPackMagicWord;
  fuzz::Scratch scratch(fuzz::Scratch::Output::kFilesAndFolders);
  const auto path = scratch.WriteBesideOutput(mega ? "out-" + Md5Hex(file) + ".bin" : "out.bin", file);
  dialog.Unpack(path.string());
  return 0;
}
