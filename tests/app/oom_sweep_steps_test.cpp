// The steps that used to take a lack of memory for something else, each run
// with every one of its allocations failed in turn (the hook of
// tests/support/failingallocation.h): a job file's JSON, an image's
// expansion and its check, a folder's listing, the readers of input files
// (the layout carried in a packet among them). Each either does its work or
// throws std::bad_alloc on to the run's one catch; never an input's fault,
// never a result with less.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/cmdjobhelpers.h"
#include "core/blockcompress.h"
#include "core/jsonjob.h"
#include "core/jsonschema.h"
#include "core/loadedinputs.h"
#include "operators/tirn2packoper.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/ini.h"
#include "platform/inputfile.h"
#include "platform/md5.h"
#include "tests/app/oom_sweep.h"
#include "tests/support/failingallocation.h"
#include "tests/support/tempdir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs `step` with its k-th allocation failing, for k = 1 up to the step's
// own count (measured first, with `k` 0): `step` judges each outcome.
template <typename Step>
void EveryAllocation(Step step) {
  ArmAllocationFailure(0);
  step(uint64_t{0});
  const uint64_t count = DisarmAllocationFailure();
  ASSERT_GT(count, 0u);
  for (uint64_t k = 1; k <= count; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(count));
    ArmAllocationFailure(k);
    step(k);
    DisarmAllocationFailure();
  }
}

// The error of a lack of memory keeps what the memory was for in itself:
// made, thrown on and caught where even the next allocation fails, it
// still says what for, and it allocates nothing to do so.
TEST(OomSweepSteps, AnOutOfMemoryErrorKeepsItsPurposeWithoutMemory) {
  const std::string purpose = "reading /in/system_config_file-" + std::string(32, 'e') + ".bin";
  std::optional<OutOfMemoryError> caught;
  char text[kOutOfMemoryCauseSize];
  ArmAllocationFailure(1);
  try {
    throw OutOfMemoryError(64, purpose);
  } catch (const OutOfMemoryError& e) {
    caught.emplace(e);  // a copy, as a run's net or a worker's hand-over makes
  }
  const char* cause = WriteOutOfMemoryCause(*caught, text);
  const bool allocated = AllocationFailureHappened();
  DisarmAllocationFailure();
  EXPECT_FALSE(allocated);
  EXPECT_EQ(caught->purpose(), purpose);
  EXPECT_EQ(std::string(cause), "out of memory: could not allocate 64 bytes for " + purpose);
  EXPECT_EQ(OutOfMemoryCauseOf(*caught), cause);
}

// A job file there is not the memory to read is no text that is "not a
// JSON object": the reader throws, and the job fails as out of memory.
TEST(OomSweepSteps, AJobFileWithoutMemoryIsNoBadJson) {
  const std::string text =
      "{\"IC Type\": \"6093C\", \"Pack Mode\": \"MP RAW\", \"Images\": {\"Bank0 APP Image\": {\"Path\": \"/a.bin\"}},"
      " \"User Data\": [{\"Path\": \"/u.bin\", \"Address\": \"0x00880000\"}]}";
  int thrown = 0;
  int named = 0;  // causes that say the memory was for reading the JSON
  EveryAllocation([&](uint64_t k) {
    int parsed = -100;
    bool unknown = true;
    try {
      std::string why;
      parsed = JsonParseFunc(text.data(), text.size(), &why);
      unknown = !JsonMembersWithoutEntry(JsonSchemaTable(), text, "root.Images").empty();
    } catch (const std::bad_alloc& e) {
      ++thrown;
      // The JSON reader's own allocations say they were for reading it;
      // no cause is a bare count.
      DisarmAllocationFailure();
      const std::string cause = OutOfMemoryCauseOf(e);
      EXPECT_EQ(OutOfMemoryLinesOfNoForm(cause), std::vector<std::string>()) << "allocation " << k;
      if (cause.ends_with(" bytes for reading a JSON text")) ++named;
      return;
    }
    EXPECT_EQ(parsed, 0) << "allocation " << k;
    EXPECT_FALSE(unknown) << "allocation " << k;
  });
  EXPECT_GT(thrown, 0);
  EXPECT_GT(named, 0);
}

// An expansion whose working memory (the decoder's state, its history, the
// output) cannot be had says so: the image is not at fault, so it neither
// "does not expand" nor differs from what it was made from.
TEST(OomSweepSteps, AnExpansionWithoutMemoryIsNoBadImage) {
  // Runs of bytes that LZMA shrinks: its blocks are streams to decode.
  Bytes payload(100000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>((i / 7) % 13);
  Bytes compressed(CompressedImageBound(static_cast<uint32_t>(payload.size())));
  uint32_t length = 0;
  ASSERT_EQ(CompressImage(payload, compressed, length), kCompressOk);
  compressed.resize(length);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    int lacked = 0;
    EveryAllocation([&](uint64_t) {
      std::vector<uint8_t> out;
      int r = -100;
      try {
        r = ExpandImage(compressed, payload.size(), out, threads);
      } catch (const std::bad_alloc&) {
        ++lacked;
        EXPECT_TRUE(out.empty());
        return;
      }
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(out == payload);
    });
    EXPECT_GT(lacked, 0);
    int thrown = 0;
    EveryAllocation([&](uint64_t) {
      try {
        EXPECT_EQ(CompareExpandedImage(compressed, payload, threads), 0);
      } catch (const std::bad_alloc&) {
        ++thrown;
      }
    });
    EXPECT_GT(thrown, 0);
  }
}

// A folder listed without memory is no folder that cannot be read (which
// would be "Lack of flash map file" for a folder job), and never ends the
// process.
TEST(OomSweepSteps, AFolderListedWithoutMemoryIsNoMissingFolder) {
  TempDir dir;
  for (const char* name : {"flash map.ini", "b.bin", "a.bin", "c.txt"}) dir.WriteText(std::string("in/") + name, "x");
  fs::create_directories(dir / "in" / "sub");
  int thrown = 0;
  EveryAllocation([&](uint64_t) {
    try {
      const auto files = ListFolderFiles(dir / "in");
      const auto entries = ListFolderEntries(dir / "in");
      ASSERT_TRUE(files && entries);
      EXPECT_EQ(*files, (std::vector<std::string>{"a.bin", "b.bin", "c.txt", "flash map.ini"}));
      EXPECT_EQ(entries->size(), 5u);
    } catch (const std::bad_alloc&) {
      ++thrown;
    }
  });
  EXPECT_GT(thrown, 0);
}

// The commit allocates nothing, whether it names every output or stops at
// one (a folder made at its name after the commit's checks) with a cause
// that names what it left: its words go into room reserved beforehand.
TEST(OomSweepSteps, TheCommitAllocatesNothingAndStillNamesWhatItLeft) {
  for (const uint64_t folderAt : {0, 1, 2, 3}) {
    SCOPED_TRACE("a folder at output " + std::to_string(folderAt));
    TempDir dir;
    dir.WriteText("offer.bin", "old offer");
    OutputCommit outputs;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      CheckedFileWriter w;
      ASSERT_TRUE(w.OpenIn(dir.path()) && w.WriteZeros(3) && outputs.Add(w, dir / name));
    }
    outputs.RemoveFirst(dir / "offer.bin");
    SetFolderAtCommitForTesting(folderAt);
    ArmAllocationFailure(0);
    const bool committed = outputs.Commit();
    EXPECT_EQ(DisarmAllocationFailure(), 0u);
    SetFolderAtCommitForTesting(0);
    EXPECT_EQ(committed, folderAt == 0);
    if (folderAt >= 2) {
      EXPECT_NE(outputs.cause().find("\r\nthe run stopped part way; it left " + (dir / "a.bin").string()),
                std::string::npos)
          << outputs.cause();
    }
    if (folderAt != 0) {
      EXPECT_TRUE(outputs.cause().ends_with("removed " + (dir / "offer.bin").string())) << outputs.cause();
    }
  }
}

// Each reader of an input file with each of its allocations failed: it
// reads the file, or throws std::bad_alloc on to the run's one catch. Never
// a failure of the file (a -1, a false, a nullopt, a kMd5* code) that a
// caller could take for a missing or unreadable file, or pass over and go
// on without it: the layout carried in a packet, read a second time when
// the run loads it into the operator, was left out that way, and the packet
// written without it.
TEST(OomSweepSteps, AnInputReadWithoutMemoryThrowsAndFailsNothing) {
  TempDir dir;
  const std::string layout =
      dir.WriteText("in/flash map.ini", "[Property]\r\nFLASH_SIZE=1024\r\nIMG_HDR_SIZE=512\r\n").string();
  const std::vector<uint8_t> carried = ReadAll(layout);
  const std::string old = dir.WriteText("old map.ini", "[P]\r\nX=2\r\n").string();
  CTirn2PackOper oper;
  const struct {
    const char* what;
    std::function<bool()> read;  // true when the file was read whole
  } readers[] = {
      {"the layout the operator carries",
       [&] {
         if (oper.LoadFlashMapFile(layout) != 0) return false;
         return oper.flashMapName == "flash map.ini" && oper.flashMapData == carried;
       }},
      {"the layout the dialog reads",
       [&] {
         IniFile ini;
         std::string error;
         return LoadIniFile(layout, kMaxLayoutFileSize, ini, error) && ini.Read("Property", "FLASH_SIZE", "") == "1024";
       }},
      {"a job file",
       [&] {
         std::string error;
         const auto bytes = ReadInputFile(layout, kMaxJobFileSize, error);
         return bytes && *bytes == carried;
       }},
      {"an input read and hashed",
       [&] {
         LoadedInput in;
         return LoadInputFile(layout, in) == kMd5Ok && in.size() == carried.size();
       }},
      {"an input looked at in a run",
       [&] {
         LoadedInputs run;
         std::string hex;
         return run.Digest(layout, hex) == kMd5Ok && hex.size() == 32;
       }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.what);
    int thrown = 0;
    EveryAllocation([&](uint64_t k) {
      bool read = false;
      try {
        read = reader.read();
      } catch (const std::bad_alloc&) {
        ++thrown;
        return;
      }
      EXPECT_TRUE(read) << "allocation " << k;
    });
    EXPECT_GT(thrown, 0);
  }
  // A load that threw leaves the layout carried before.
  DisarmAllocationFailure();
  ASSERT_EQ(oper.LoadFlashMapFile(old), 0);
  int thrown = 0;
  EveryAllocation([&](uint64_t) {
    try {
      EXPECT_EQ(oper.LoadFlashMapFile(layout), 0);
    } catch (const std::bad_alloc&) {
      ++thrown;
      EXPECT_EQ(oper.flashMapName, "old map.ini");
      return;
    }
    // Loaded: the next K starts from the old layout again.
    DisarmAllocationFailure();
    EXPECT_EQ(oper.flashMapName, "flash map.ini");
    ASSERT_EQ(oper.LoadFlashMapFile(old), 0);
  });
  EXPECT_GT(thrown, 0);
}

}  // namespace
}  // namespace tessaly::test
