// The dialog's unpack of a packet and of a mega pack with each allocation of
// its run failed in turn (tests/support/failingallocation.h, linked into
// this test program): into a folder that an earlier unpack filled, and into
// one that holds only the packed files, each unpack either unpacks (no box,
// "Unpack Done", the folder as a good unpack leaves it) or stops with a box
// that says "out of memory", the folder as it was. Never
// another cause: a slot that "does not expand" or a packet that cannot be
// opened is an input's fault, not the run's lack of memory.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/jsonjob.h"
#include "core/packdata.h"
#include "core/packetread.h"
#include "operators/tirn2packoper.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/app/oom_sweep.h"
#include "tests/app/unpack_fixture.h"
#include "tests/support/failingallocation.h"
#include "tests/support/imagebuilder.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kRunsPerKind = 150;

class OomSweepUnpack : public UnpackFixture {
 protected:
  // A packet with the layout written into <folder>; with user data, the
  // mega pack beside it. Returns the path written.
  std::string Pack(const std::string& folder, const std::vector<UserDataInfo>& userData = {}) {
    WriteSources();
    return UnpackFixture::Pack(folder, true, userData);
  }

  // One unpack of `path` through the dialog's button, the K-th allocation
  // failing (0: none); returns the number of allocations counted, and the
  // unpack's marks (failingallocation.h) in `marks` when given.
  uint64_t Unpack(const std::string& path, uint64_t k, std::vector<uint64_t>* marks = nullptr) {
    fake.messages.clear();
    dlg->m_strLog.clear();
    dlg->m_strLog.reserve(1 << 16);
    fake.messages.reserve(4);
    fake.fileChoices.push_back({path});
    ArmAllocationFailure(k);
    bool clicked = false;
    try {
      clicked = dlg->UserClick(IDC_BUTTON_UNPACK);
    } catch (const std::exception& e) {
      // A handler has no one to hand an exception to: in the program it
      // would end the process.
      DisarmAllocationFailure();
      ADD_FAILURE() << "the unpack let " << e.what() << " escape";
    }
    const uint64_t count = DisarmAllocationFailure();
    if (marks) *marks = AllocationMarks();
    EXPECT_TRUE(clicked);
    return count;
  }

  // Into a folder that a good unpack filled, or with `fresh`, into one
  // that holds only what the pack wrote: "as it was" is then without the
  // unpack's folder.
  void Sweep(const std::string& path, bool fresh = false) {
    CQVXMPTessalyDlg& d = MakeWith(Layout);
    ASSERT_TRUE(d.InitDialog());
    const fs::path folder = fs::path(path).parent_path();
    const auto packed = Contents(folder);
    Unpack(path, 0);
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
    const auto good = Contents(folder);
    const auto& was = fresh ? packed : good;
    ASSERT_GT(good.size(), 2u);
    std::vector<uint64_t> marks;
    const uint64_t count = Unpack(path, 0, &marks);
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
    ASSERT_GT(count, 50u);
    // The packet and the layout it carried are read, the files named.
    ASSERT_GT(marks.size(), 2u);
    const uint64_t stride = SweepStride(count, kRunsPerKind);
    // Every stride-th K, and each of the few after a mark: where the packet
    // is read, where the carried layout is loaded again after every file
    // was written, where the files take their names.
    std::set<uint64_t> ks;
    for (uint64_t k = 1; k <= count; k += stride) ks.insert(k);
    for (const uint64_t mark : marks)
      for (uint64_t k = mark + 1; k <= std::min(count, mark + kAfterMark); ++k) ks.insert(k);
    int failed = 0;
    int unpacked = 0;
    int leftBehind = 0;
    int wentOn = 0;  // said "Unpack Done" beside the box
    int unlogged = 0;  // unpacked, without the memory for "Unpack Done"
    for (const uint64_t k : ks) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(count));
      if (fresh) Restore(folder, packed);
      Unpack(path, k);
      if (Boxes().empty()) {
        EXPECT_EQ(Contents(folder), good);
        ++unpacked;
        // Only its own line can be lost, once the files are kept.
        unlogged += d.m_strLog.find("Unpack Done") == std::string::npos;
        continue;
      }
      ++failed;
      if (kOutputsCommitTogether) {
        EXPECT_EQ(Contents(folder), was);
      } else if (Contents(folder) != was) {
        // Until then: counted, and the folder put back for the next run.
        ++leftBehind;
        Restore(folder, was);
      }
      std::string boxes;
      for (const std::string& box : Boxes()) boxes += box + "\n";
      EXPECT_NE(boxes.find("out of memory"), std::string::npos) << boxes;
      for (const std::string& line : OutOfMemoryLinesOfNoForm(boxes)) ADD_FAILURE() << "a cause of neither form: " << line;
      for (const char* never : {"does not expand", "does not read back", "not a packet", "is no packet"})
        EXPECT_EQ(boxes.find(never), std::string::npos) << never << "\n" << boxes;
      // "Unpack Done" is the last thing an unpack does: never beside a
      // failure.
      const size_t done = d.m_strLog.rfind("Unpack Done");
      const size_t lack = d.m_strLog.rfind("out of memory");
      if (done != std::string::npos && (lack == std::string::npos || done > lack)) {
        ++wentOn;
        EXPECT_FALSE(kUnpackStopsAfterItsFiles) << d.m_strLog;
      }
    }
    std::cout << fs::path(path).filename() << ": " << count << " allocations, " << ks.size() << " runs (stride "
              << stride << ", " << marks.size() << " marks); unpacked "
              << unpacked << ", failed " << failed << " (of which left a file behind: " << leftBehind << ", went on to \"Unpack Done\": " << wentOn << "); unpacked without the line: " << unlogged << "\n";
    EXPECT_GT(failed, 0);
  }
};

// The last allocations of an unpack, each failed in turn: those of its
// last steps (the rows listed again, the files read back) and those of its
// line "Unpack Done". A run that logs the line keeps its files and shows no
// box; one that stops shows the box and logs no such line.
TEST_F(OomSweepUnpack, UnpackDoneOnlyForFilesThatStay) {
  const std::string packet = Pack("plain");
  const std::string mega = Pack("mega", {UserData("u1.bin", Bytes(3000, 0x5A), "0x00900000")});
  CQVXMPTessalyDlg& d = MakeWith(Layout);
  ASSERT_TRUE(d.InitDialog());
  for (const std::string& path : {packet, mega}) {
    SCOPED_TRACE(path);
    const fs::path folder = fs::path(path).parent_path();
    Unpack(path, 0);
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
    const auto good = Contents(folder);
    const uint64_t count = Unpack(path, 0);
    constexpr uint64_t kLast = 64;
    int logged = 0;
    for (uint64_t k = count > kLast ? count - kLast : 1; k <= count; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(count));
      Unpack(path, k);
      EXPECT_EQ(Contents(folder), good);
      if (d.m_strLog.find("Unpack Done") == std::string::npos) continue;
      ++logged;
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    }
    EXPECT_GT(logged, 0);
  }
}

TEST_F(OomSweepUnpack, APacket) { Sweep(Pack("plain")); }

TEST_F(OomSweepUnpack, AMegaPack) { Sweep(Pack("mega", {UserData("u1.bin", Bytes(3000, 0x5A), "0x00900000")})); }

TEST_F(OomSweepUnpack, APacketIntoAFreshFolder) { Sweep(Pack("plain"), true); }

TEST_F(OomSweepUnpack, AMegaPackIntoAFreshFolder) {
  Sweep(Pack("mega", {UserData("u1.bin", Bytes(3000, 0x5A), "0x00900000")}), true);
}

}  // namespace
}  // namespace tessaly::test
