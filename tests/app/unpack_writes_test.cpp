// What the dialog's unpack writes, and what it leaves when it stops: the
// packet copy of a mega pack and the files unpacked from it come from the
// same bytes; every path is written once and fits, temporaries included;
// an unpack that stops after it began writing puts the folder back.
#include <algorithm>
#include <climits>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/jsonjob.h"
#include "core/megapack.h"
#include "core/packetread.h"
#include "platform/files.h"
#include "tests/app/unpack_fixture.h"
#include "tests/support/filesizelimit.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every file below `root` with its bytes, folders as "/".
std::map<std::string, Bytes> Contents(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] = entry.is_directory() ? Bytes{'/'} : ReadAll(entry.path());
  return files;
}

// Rewrites the file in place, as a copy over it does: a reader that has it
// open reads the new bytes.
void Overwrite(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

class UnpackWritesTest : public UnpackFixture {
 protected:
  void TearDown() override { SetBeforeReadForTesting({}); }

  // A folder below dir of exactly `length` bytes, made of parts short
  // enough for any folder.
  fs::path DeepFolder(const std::string& first, size_t length) {
    std::string deep = first;
    while ((dir.path() / deep).string().size() < length) {
      const size_t left = length - (dir.path() / deep).string().size() - 1;
      deep += "/" + std::string(left > 200 ? std::min<size_t>(200, left - 2) : left, 'd');
    }
    EXPECT_EQ((dir.path() / deep).string().size(), length);
    return deep;
  }
};

// The packet in a mega pack is weighed from the file before its body is
// read, and the body may differ by then (the mega pack is being copied
// over). Its head is taken again from the bytes that are written as the
// packet copy: an unpack either refuses and writes nothing, or ends "Unpack
// Done" with a copy that unpacks alone into the same files.
TEST_F(UnpackWritesTest, AMegaPacksPacketCopyAndFilesComeFromTheSameBytes) {
  WriteSources();
  const std::string mega = Pack("mega", true, {UserData("u1.bin", Bytes(300, 0x5A), "0x00900000")});
  const Bytes original = ReadAll(mega);
  // The packet inside starts where its magic word follows the description.
  const Bytes magic = {0x47, 0x4D};
  const size_t base = static_cast<size_t>(std::search(original.begin() + 4, original.end(), magic.begin(), magic.end()) -
                                          original.begin());
  ASSERT_LT(base, original.size());
  // The head with 4 bytes moved from the second image's entry to the
  // first's: still a head whose entries add up, but no longer one whose
  // images and tail agree.
  Bytes shifted = original;
  const size_t entries = base + kPacketHeadLen + PacketIndicatorLen(0x6093C);
  PutLe32(shifted, entries + 4, Le32(shifted, entries + 4) + 4);
  PutLe32(shifted, entries + kPacketEntryLen + 4, Le32(shifted, entries + kPacketEntryLen + 4) - 4);
  const fs::path saveFolder = MegaPackSaveFolder(mega);

  const struct {
    const char* what;
    Bytes weighed;  // what the head is weighed from
    Bytes written;  // what the body is read from
    bool unpacks;
  } cases[] = {
      {"the head rewritten once it was weighed", original, shifted, false},
      {"the head put right once it was weighed", shifted, original, true},
      {"the same bytes throughout", original, original, true},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(saveFolder);
    Overwrite(mega, c.weighed);
    const std::set<std::string> before = Tree(dir.path());
    // The body is the one read larger than the head's few kilobytes.
    SetBeforeReadForTesting([&](size_t bytes) {
      if (bytes > kPacketMaxHeadLen) Overwrite(mega, c.written);
    });
    fake.messages.clear();
    dlg->m_strLog.clear();
    Unpack(mega);
    SetBeforeReadForTesting({});
    if (!c.unpacks) {
      EXPECT_FALSE(Boxes().empty());
      EXPECT_EQ(Tree(dir.path()), before);
      continue;
    }
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_NE(dlg->m_strLog.find("Unpack Done"), std::string::npos);
    // The copy written beside the files, unpacked alone, gives them again.
    const std::map<std::string, Bytes> fromMega = Contents(saveFolder);
    const fs::path copy = saveFolder / JsonReadConfig().packet.name;
    ASSERT_TRUE(fs::exists(copy));
    fs::remove_all(PacketSaveFolder(copy.string()));
    Unpack(copy.string());
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
    EXPECT_EQ(Contents(saveFolder), fromMega);
  }
}

// Two files of an unpack that land on one path would leave only the second;
// a file at the name of a folder it makes cannot be written once the folder
// is there. Either is refused with both named, before anything is written.
TEST_F(UnpackWritesTest, TwoOutputsOnOnePathAreRefusedBeforeAnythingIsWritten) {
  WriteSources();
  const auto both = [](const std::string& firstLine, const fs::path& path, const std::string& one,
                       const std::string& other) {
    return firstLine + path.string() + " would be both " + one + " and " + other + ": one would be lost\r\n";
  };
  const auto saved = [](const std::string& packet) { return fs::path(PacketSaveFolder(packet)); };
  struct Case {
    std::string what;
    std::string file;
    std::vector<std::string> boxes;
  };
  std::vector<Case> cases;
  {
    const std::string file = PackRenamed("two slots", "cfg.bin", "flash map.ini");
    cases.push_back({"files of two slots", file,
                     {both("SaveSubFile error\n", saved(file) / "cfg.bin", "a file of slot 1", "a file of slot 3")}});
  }
  {
    const std::string file = PackRenamed("one slot", "app_a.bin", "flash map.ini");
    cases.push_back({"two files of one slot", file,
                     {both("SaveSubFile error\n", saved(file) / "app_a.bin", "a file of slot 3", "a file of slot 3")}});
  }
  {
    const std::string file = PackRenamed("layout", "app_b.bin", "cfg.bin");
    cases.push_back({"the layout and a file", file,
                     {both("SaveFlashmap error\n", saved(file) / "cfg.bin", "a file of slot 1", "the flash layout")}});
  }
  {
    const std::string file = MegaRenamed("mega", "inner.bin", "app_b.bin", "inner");
    cases.push_back({"a user-data file and the packet's folder", file,
                     {both("UnpackMegaPack: Open write file failed\n", fs::path(MegaPackSaveFolder(file)) / "inner",
                           "the folder of the packet's files", "a user-data file")}});
  }
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectUnpack(c.file, c.boxes);
  }
}

// Each file is first written under a temporary name of 18 bytes beside its
// own: in a folder too deep for that name, short names that would fit are
// refused before anything is written, and at exactly the limit everything
// unpacks.
TEST_F(UnpackWritesTest, AShortNameInADeepFolderIsWeighedAsTheTemporaryItIsWrittenAs) {
  const std::map<std::string, Bytes> sources = WriteSources();
  const auto refused = [](const std::string& firstLine, const fs::path& path) {
    return firstLine + path.string() + " cannot be written: the temporary file it is first written as has a path of " +
           std::to_string(path.parent_path().string().size() + 1 + kTemporaryNameLen) + " bytes, more than the " +
           std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX) a path may have\r\n";
  };
  // Packets' save folders of `length` bytes: the packet's stem is
  // "P-" and its MD5.
  const auto packetIn = [&](const std::string& first, size_t length) {
    return Pack(DeepFolder(first, length - std::string("/P-").size() - 32).string(), true);
  };
  // Mega packs whose save folder is `length` bytes: "/M".
  const auto megaIn = [&](const std::string& first, size_t length) {
    const fs::path built = MegaRenamed(first + " built", "i.bin", "app_b.bin", "u.bin");
    const fs::path moved = dir.path() / DeepFolder(first, length - 2) / built.filename();
    fs::create_directories(moved.parent_path());
    fs::rename(built, moved);
    return moved.string();
  };
  const size_t tooDeep = PATH_MAX - 1 - kTemporaryNameLen;  // "/" and the temporary reach PATH_MAX
  const size_t deepest = tooDeep - 1;

  const std::string packet = packetIn("p", tooDeep);
  const fs::path packetFolder = PacketSaveFolder(packet);
  ASSERT_EQ(packetFolder.string().size(), tooDeep);
  ASSERT_LT((packetFolder / "flash map.ini").string().size(), size_t{PATH_MAX});
  const std::string mega = megaIn("m", tooDeep);
  const fs::path megaFolder = MegaPackSaveFolder(mega);
  ASSERT_EQ(megaFolder.string().size(), tooDeep);
  Start();
  ExpectUnpack(packet, {refused("SaveSubFile error\n", packetFolder / "cfg.bin")});
  ExpectUnpack(mega, {refused("UnpackMegaPack: Open write file failed\n", megaFolder / "i.bin")});
  const std::string atTheLimit = packetIn("p at the limit", deepest);
  ExpectUnpack(atTheLimit, {});
  for (const auto& [name, bytes] : sources) EXPECT_EQ(ReadAll(fs::path(PacketSaveFolder(atTheLimit)) / name), bytes) << name;
}

// A write that the disk refuses part way (here a file-size limit, as a full
// disk would) stops the unpack with its cause, and the folder is put back
// as it was: the files written before it are removed, the ones they
// replaced are back, and a folder the unpack made is gone.
TEST_F(UnpackWritesTest, AWriteRefusedPartWayPutsTheFolderBack) {
  WriteSources();
  const std::string packet = Pack("out", true);
  const std::string mega = Pack("mega", true, {UserData("u1.bin", Bytes(300, 0x5A), "0x00900000")});
  Start();
  // An earlier unpack, one of its files since changed by the user.
  Unpack(packet);
  ASSERT_TRUE(Boxes().empty()) << Boxes().front();
  const fs::path saved = PacketSaveFolder(packet);
  Overwrite(saved / "cfg.bin", Bytes{1, 2, 3});
  for (const std::string& file : {packet, mega}) {
    SCOPED_TRACE(file);
    const fs::path folder = fs::path(file).parent_path();
    const std::map<std::string, Bytes> before = Contents(folder);
    fake.messages.clear();
    {
      // The first small files fit, a larger one does not.
      FileSizeLimit limit(4096);
      Unpack(file);
    }
    ASSERT_FALSE(Boxes().empty());
    EXPECT_NE(Boxes().front().find("File too large"), std::string::npos) << Boxes().front();
    EXPECT_EQ(Contents(folder), before);
  }
}

}  // namespace
}  // namespace tessaly::test
