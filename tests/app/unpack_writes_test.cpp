// What the dialog's unpack writes, and what it leaves when it stops: the
// packet copy of a mega pack and the files unpacked from it come from the
// same bytes; every path is written once and fits, temporaries included;
// an unpack that stops after it began writing puts the folder back.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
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
#include "platform/undoablewrites.h"
#include "tests/app/unpack_fixture.h"
#include "tests/support/filesizelimit.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Rewrites the file in place, as a copy over it does: a reader that has it
// open reads the new bytes.
void Overwrite(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool IsTemporary(const std::string& relative) { return fs::path(relative).filename().string().starts_with(".part-"); }

// A folder whose entries no one can rename or remove, root included, for
// as long as it lives: a disk that refuses a change.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    ok_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, true) &&
          ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableFolder() {
    int flags = 0;
    if (ok_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

class UnpackWritesTest : public UnpackFixture {
 protected:
  void TearDown() override {
    SetBeforeReadForTesting({});
    SetUndoableWritesHookForTesting({});
  }

  // The claims and the files named of one unpack of `file`, into the
  // folder as it is: the counts of both steps.
  std::pair<int, int> CountSteps(const std::string& file) {
    int claims = 0;
    int named = 0;
    SetUndoableWritesHookForTesting([&](UndoableStep step, const fs::path&) {
      claims += step == UndoableStep::kClaimed;
      named += step == UndoableStep::kNamed;
    });
    fake.messages.clear();
    Unpack(file);
    SetUndoableWritesHookForTesting({});
    EXPECT_TRUE(Boxes().empty());
    return {claims, named};
  }

  // A packet and a mega pack, each unpacked once beside itself, and the
  // dialog that unpacked them.
  std::vector<std::string> PackedAndUnpacked() {
    WriteSources();
    const std::vector<std::string> files = {Pack("out", true),
                                            Pack("mega", true, {UserData("u1.bin", Bytes(300, 0x5A), "0x00900000")})};
    Start();
    for (const std::string& file : files) {
      Unpack(file);
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    }
    return files;
  }

  // Whether the dialog's last unpack ended as a whole one does: no box, its
  // last line "Unpack Done", its layout read back.
  bool UnpackedWhole() const {
    const std::string& log = dlg->m_strLog;
    return Boxes().empty() && log.find("Can not find") == std::string::npos && log.ends_with("Unpack Done \r\n");
  }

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

// An unpack into a folder that holds an earlier one (its files since
// changed, one removed) is killed after its claims, and after its first
// file took its name: every name holds its earlier bytes or its new ones,
// and a temporary name beside it at most earlier bytes, which may go.
TEST_F(UnpackWritesTest, AKilledUnpackLeavesEveryNameItsEarlierOrNewBytes) {
  const std::vector<std::string> files = PackedAndUnpacked();
  const std::string& packet = files[0];
  const std::string megasPacket = JsonReadConfig().packet.name;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const fs::path folder = fs::path(file).parent_path();
    const std::map<std::string, Bytes> fresh = Contents(folder);
    std::map<std::string, Bytes> earlier = fresh;
    const std::string packed = fs::path(file).filename().string();
    for (auto& [name, bytes] : earlier)
      if (bytes != Bytes{'/'} && name != packed) bytes.assign(name.begin(), name.end());
    // A name that was free before the unpack.
    const fs::path saved = file == packet ? PacketSaveFolder(packet)
                                          : PacketSaveFolder((fs::path(MegaPackSaveFolder(file)) / megasPacket).string());
    ASSERT_EQ(earlier.erase(fs::relative(saved / "cfg.bin", folder).string()), 1u);
    Restore(folder, earlier);
    const auto [claims, named] = CountSteps(file);
    ASSERT_GT(named, 2);

    for (const bool afterFirst : {false, true}) {
      SCOPED_TRACE(afterFirst ? "killed after the first file took its name" : "killed after the claims");
      Restore(folder, earlier);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int seen = 0;
        SetUndoableWritesHookForTesting([&](UndoableStep step, const fs::path&) {
          if (afterFirst ? step == UndoableStep::kNamed : (step == UndoableStep::kClaimed && ++seen == claims))
            ::raise(SIGKILL);
        });
        Unpack(file);
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      int renewed = 0;
      for (const auto& [name, bytes] : Contents(folder)) {
        SCOPED_TRACE(name);
        if (IsTemporary(name)) {
          EXPECT_TRUE(std::any_of(earlier.begin(), earlier.end(), [&](const auto& e) { return e.second == bytes; }));
          continue;
        }
        const bool isEarlier = earlier.contains(name) && earlier.at(name) == bytes;
        const bool isNew = fresh.contains(name) && fresh.at(name) == bytes && !isEarlier;
        EXPECT_TRUE(isEarlier || isNew);
        renewed += isNew;
      }
      for (const auto& [name, bytes] : earlier) EXPECT_TRUE(fs::exists(folder / name)) << name;
      EXPECT_EQ(renewed, afterFirst ? 1 : 0);
    }
    Restore(folder, earlier);
  }
}

// Two unpacks of one file into its folder at once: the second claims the
// names once the first has written all its files and before it reads them
// back. Both end "Unpack Done", the first with the layout it wrote, and the
// folder is as one unpack leaves it.
TEST_F(UnpackWritesTest, TwoUnpacksIntoOneFolderAtOnceBothFinish) {
  for (const std::string& file : PackedAndUnpacked()) {
    SCOPED_TRACE(file);
    const fs::path folder = fs::path(file).parent_path();
    const std::map<std::string, Bytes> good = Contents(folder);
    const auto [claims, named] = CountSteps(file);
    // One end each; a side that is gone reads an end of file and is
    // written to without a signal.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const auto tell = [](int end, char what) { return ::send(end, &what, 1, MSG_NOSIGNAL) == 1; };
    const auto await = [](int end) {
      char what = 0;
      return ::recv(end, &what, 1, 0) == 1;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The second unpack: begins when told, then waits after its claims
      // until the first has finished.
      ::close(ends[0]);
      int seen = 0;
      SetUndoableWritesHookForTesting([&](UndoableStep step, const fs::path&) {
        if (step != UndoableStep::kClaimed || ++seen != claims) return;
        if (!tell(ends[1], 'c') || !await(ends[1])) ::_exit(2);
      });
      if (!await(ends[1])) ::_exit(2);
      fake.messages.clear();
      dlg->m_strLog.clear();
      Unpack(file);
      ::_exit(UnpackedWhole() ? 0 : 1);
    }
    ::close(ends[1]);
    int seen = 0;
    SetUndoableWritesHookForTesting([&](UndoableStep step, const fs::path&) {
      if (step != UndoableStep::kNamed || ++seen != named) return;
      EXPECT_TRUE(tell(ends[0], 'g'));
      EXPECT_TRUE(await(ends[0]));
    });
    fake.messages.clear();
    dlg->m_strLog.clear();
    Unpack(file);
    SetUndoableWritesHookForTesting({});
    EXPECT_TRUE(UnpackedWhole()) << dlg->m_strLog;
    EXPECT_TRUE(tell(ends[0], 'f'));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ends[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Contents(folder), good);
  }
}

// A mega pack whose user-data file the disk refuses once its packet's files
// are written puts the folder back: the files it replaced are back (the
// same files), another writer's file that took a name since stays, and a
// file the disk does not let it put back is named in the box with the
// temporary name that holds its earlier bytes.
TEST_F(UnpackWritesTest, AMegaPackWhoseUserDataIsRefusedPutsBackItsPacketsFiles) {
  WriteSources();
  const std::string mega = Pack("mega", true, {UserData("u1.bin", Bytes(100000, 0x5A), "0x00900000")});
  const fs::path folder = fs::path(mega).parent_path();
  Start();
  Unpack(mega);
  ASSERT_TRUE(Boxes().empty()) << Boxes().front();
  const std::string copyName = JsonReadConfig().packet.name;
  const fs::path packetFolder = PacketSaveFolder((fs::path(MegaPackSaveFolder(mega)) / copyName).string());
  // Earlier files the user changed since, one of each kind.
  Overwrite(packetFolder / "cfg.bin", Bytes{1, 2, 3});
  Overwrite(packetFolder / "flash map.ini", Bytes{4, 5, 6});
  const std::map<std::string, Bytes> before = Contents(folder);
  const auto inodes = [&] {
    std::map<std::string, ino_t> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      struct stat st {};
      ::lstat(entry.path().c_str(), &st);
      out[fs::relative(entry.path(), folder).string()] = st.st_ino;
    }
    return out;
  };
  // Every file but the user data fits.
  uint64_t limit = 0;
  for (const auto& [name, bytes] : before)
    if (bytes.size() < 100000) limit = std::max<uint64_t>(limit, bytes.size() + 4096);
  ASSERT_LT(limit, 100000u);

  enum class Act { kNothing, kAnotherWriter, kDiskRefusesTheRestore };
  for (const Act act : {Act::kNothing, Act::kAnotherWriter, Act::kDiskRefusesTheRestore}) {
    SCOPED_TRACE(static_cast<int>(act));
    Restore(folder, before);
    const std::string other = (packetFolder / "app_a.bin").string();
    std::unique_ptr<ImmutableFolder> frozen;
    SetUndoableWritesHookForTesting([&](UndoableStep step, const fs::path& path) {
      if (act == Act::kAnotherWriter && step == UndoableStep::kNamed && path == other) {
        Overwrite(other + ".o", Bytes{7, 7, 7});
        fs::rename(other + ".o", other);
      }
      if (act == Act::kDiskRefusesTheRestore && step == UndoableStep::kUndoing)
        frozen = std::make_unique<ImmutableFolder>(packetFolder);
    });
    const auto inodesNow = inodes();
    fake.messages.clear();
    dlg->m_strLog.clear();
    {
      FileSizeLimit fileSize(limit);
      Unpack(mega);
    }
    SetUndoableWritesHookForTesting({});
    const bool couldFreeze = frozen && frozen->ok();
    frozen.reset();
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string box = Boxes().front();
    EXPECT_TRUE(box.starts_with("UnpackMegaPack: Open write file failed\n")) << box;
    EXPECT_NE(box.find("File too large"), std::string::npos) << box;
    EXPECT_EQ(dlg->m_strLog.find("Unpack Done"), std::string::npos);
    std::map<std::string, Bytes> expected = before;
    if (act == Act::kNothing) {
      EXPECT_EQ(inodes(), inodesNow);
    }
    if (act == Act::kAnotherWriter) expected[fs::relative(other, folder).string()] = Bytes{7, 7, 7};
    if (act == Act::kDiskRefusesTheRestore) {
      if (!couldFreeze) GTEST_SKIP() << "this file system takes no immutable flag";
      // The packet's files were not put back: each one is named, with the
      // temporary name that holds its earlier bytes.
      for (const char* name : {"cfg.bin", "flash map.ini", "app_a.bin", "app_b.bin"}) {
        const std::string path = (packetFolder / name).string();
        const std::string line = path + " could not be put back: Operation not permitted; its earlier bytes are in ";
        const size_t at = box.find(line);
        ASSERT_NE(at, std::string::npos) << box;
        const size_t end = box.find("\r\n", at);
        const std::string second = box.substr(at + line.size(), end - at - line.size());
        EXPECT_TRUE(fs::path(second).filename().string().starts_with(".part-")) << second;
        EXPECT_EQ(ReadAll(second), before.at(fs::relative(path, folder).string()));
        fs::rename(second, path);
      }
    }
    EXPECT_EQ(Contents(folder), expected);
  }
}

}  // namespace
}  // namespace tessaly::test
