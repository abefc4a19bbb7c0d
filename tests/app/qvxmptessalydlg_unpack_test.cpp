// The unpack command of the main dialog: packets and mega packs written by
// the packet writer come back as files, rows and the carried layout; forged
// ones stop with their box before anything changes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/jsonjob.h"
#include "core/megapack.h"
#include "core/packdata.h"
#include "core/packetread.h"
#include "core/unpackplan.h"
#include "operators/tirn1packoper.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"
#include "platform/ini.h"
#include "platform/md5.h"
#include "platform/numparse.h"
#include "platform/utf16.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/app/unpack_fixture.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/inputchange.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes Slurp(const fs::path& path) { return ReadAll(path); }

class UnpackTest : public UnpackFixture {
 protected:
  // Positions of the lines in the log, in order; fails when one is missing
  // or out of order.
  void ExpectLogInOrder(const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
      const size_t found = dlg->m_strLog.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nlog:\n" << dlg->m_strLog;
      at = found + line.size();
    }
  }

  // The packet writer's packet of dir/src/<app> in App and dir/src/<config>
  // in Config, written as dir/<folder>/P-<md5>.bin; returns its path.
  std::string PackNamed(const std::string& folder, const std::string& app, const std::string& config) {
    return PackSources(folder, {app}, config, false, false);
  }
};

bool IsAddressText(const std::string& text) {
  return text.size() == 10 && text.rfind("0x", 0) == 0 &&
         std::all_of(text.begin() + 2, text.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

TEST_F(UnpackTest, PacketRoundTripGivesFilesRowsAndTheCarriedLayout) {
  const std::map<std::string, Bytes> sources = WriteSources();
  const std::string packet = Pack("out", true);
  CQVXMPTessalyDlg& d = Start();
  Unpack(packet);

  const fs::path saved = fs::path(packet).parent_path() / fs::path(packet).stem();
  for (const auto& [name, bytes] : sources) EXPECT_EQ(Slurp(saved / name), bytes) << name;
  EXPECT_EQ(Tree(saved).size(), sources.size());
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();

  const int32_t app = RowOf("App");
  const int32_t cfg = RowOf("Config");
  EXPECT_EQ(Cell(cfg, 1), (saved / "cfg.bin").string());
  EXPECT_EQ(Cell(cfg, 2), "0x00801000");
  EXPECT_EQ(Cell(app, 1), (saved / "app_a.bin").string());
  EXPECT_EQ(Cell(app, 2), "0x00810000");
  EXPECT_TRUE(IsAddressText(Cell(app, 2)) && IsAddressText(Cell(cfg, 2)));
  EXPECT_EQ(d.m_strLayoutPath, (saved / "flash map.ini").string());

  ExpectLogInOrder({"Merged File: File Check OK \r\n", "Config: File Check OK \r\n", "App: File Check OK \r\n",
                    (saved / "app_b.bin").string() + ": App is already added.\r\n",
                    "Packet File: Unpack Done \r\n"});
}

// Addresses come from the entries as eight lower-case digits.
TEST_F(UnpackTest, AddressesAreEightLowerCaseDigits) {
  WriteSources();
  std::unique_ptr<TestPackOper> oper = Layout();
  const fs::path src = dir.path() / "src";
  ASSERT_EQ(oper->SetSlotAddress("0x00ABCDE0", 3), 0);
  ASSERT_EQ(oper->LoadImageFile("App", (src / "app_a.bin").string()), 0);
  CPackData pack(*oper);
  pack.SetChipCode(0x6093C);
  pack.SetOutputPath((dir.path() / "Q.bin").string());
  pack.SetMD5Callback(CQVXMPTessalyDlg::CalculateFileMD5);
  ImageBitmap selection;
  selection.Set(3);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(pack.WritePacket(selection), 0);
  ::testing::internal::GetCapturedStdout();

  Start();
  Unpack(pack.packetPath());
  EXPECT_EQ(Cell(RowOf("App"), 2), "0x00abcde0");
}

// The name check only chooses the log line and whether the loaded layout is
// dropped; the unpack goes on either way.
TEST_F(UnpackTest, NameCheckLogsAndKeepsOrDropsTheLayout) {
  WriteSources();
  const std::string packet = Pack("out", false);
  const std::string digest = fs::path(packet).stem().string().substr(2);
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  struct Case {
    std::string name;
    std::string line;  // empty: "File Check OK"
  };
  const Case cases[] = {
      {"P.bin", ": File Name format error! \r\n"},
      {"P-" + digest.substr(0, 27) + ".bin", ": File Name format error! \r\n"},  // 31 characters after "-"
      {"P-" + upper + ".bin", ": MD5 Check error! \r\n"},
      {"P-" + digest + ".bin", ""},
  };
  const std::string layout = dir.WriteText("held.ini", kLayoutText).string();
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir.path() / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    const fs::path copy = folder / c.name;
    fs::copy_file(packet, copy);
    CQVXMPTessalyDlg& d = Start();
    ASSERT_EQ(d.LoadLayout(layout, 0), 0);
    Unpack(copy.string());
    if (c.line.empty()) {
      ExpectLogInOrder({"Merged File: File Check OK \r\n", "Packet File: Unpack Done \r\n"});
      EXPECT_TRUE(d.m_strLayoutPath.empty()) << c.name;
      EXPECT_FALSE(d.m_layoutFileTime.has_value());
    } else {
      ExpectLogInOrder({"Merged File: \"" + copy.string() + "\"" + c.line, "Packet File: Unpack Done \r\n"});
      EXPECT_EQ(d.m_strLayoutPath, layout) << c.name;
    }
    EXPECT_EQ(Slurp(fs::path(PacketSaveFolder(copy.string())) / "cfg.bin"), Slurp(dir.path() / "src" / "cfg.bin")) << c.name;
  }
}

// A file of the packet whose path the settings file cannot keep is refused
// as Browse refuses it: the row it would have filled keeps its own file,
// through a restart too; the other rows take the packet's files.
TEST_F(UnpackTest, ARowKeepsItsFileWhenThePacketsFileHasALineBreakInItsName) {
  const std::map<std::string, Bytes> sources = WriteSources();
  const Bytes odd = ImageBuilder().BinId(0x0100).Payload(PlainPayload(200, 7)).Bytes();
  dir.Write("src/cfg\nx.bin", odd);
  const std::string packet = PackNamed("out", "app_a.bin", "cfg\nx.bin");
  const fs::path saved = PacketSaveFolder(packet);
  const std::string own = (dir.path() / "src" / "cfg.bin").string();

  CQVXMPTessalyDlg& d = Start();
  const int32_t cfg = RowOf("Config");
  const int32_t app = RowOf("App");
  fake.fileChoices.push_back({own});
  ASSERT_TRUE(d.UserClick(IDC_BUTTON_BROWSE));
  ASSERT_EQ(Cell(cfg, 1), own);
  Unpack(packet);
  EXPECT_EQ(Slurp(saved / "cfg\nx.bin"), odd);  // the file is unpacked all the same
  EXPECT_NE(d.m_strLog.find("\"" + (saved / "cfg\\nx.bin").string() +
                            "\": placed in no row: its path holds a line break, which the settings file cannot keep\r\n"),
            std::string::npos)
      << d.m_strLog;
  EXPECT_EQ(Cell(cfg, 1), own);
  EXPECT_EQ(Cell(cfg, 2), "0x00801000");
  EXPECT_EQ(TextColor(cfg, 1), kCellBlack);
  EXPECT_EQ(Cell(app, 1), (saved / "app_a.bin").string());
  d.Destroy();
  CQVXMPTessalyDlg& again = Start();
  EXPECT_EQ(again.m_listCtrl.GetItemText(cfg, 1), own);
  EXPECT_EQ(again.m_listCtrl.GetItemText(app, 1), (saved / "app_a.bin").string());
}

// The 32 bytes a file's name gives as its MD5 are the name's own: the line
// that says they do not match prints them escaped, as it prints the path,
// a control sequence and a UTF-8 character they cut in two alike.
TEST_F(UnpackTest, TheMd5BytesOfAFilesNameArePrintedEscaped) {
  WriteSources();
  // "\xe2\x82\xac" (the euro sign) is cut after its second byte.
  const std::string digest = "\x1b[2J" + std::string(26, '0') + "\xe2\x82";
  const std::string name = "cfg-" + digest + "\xac.bin";
  const Bytes bytes = ImageBuilder().BinId(0x0100).Payload(PlainPayload(200, 8)).Bytes();
  dir.Write("src/" + name, bytes);
  const std::string packet = PackNamed("out", "app_a.bin", name);
  CQVXMPTessalyDlg& d = MakeWith([] {
    std::unique_ptr<TestPackOper> oper = Layout();
    oper->fileTypeMap.at("Config").checkMd5 = true;
    return oper;
  });
  ASSERT_TRUE(d.InitDialog());
  Unpack(packet);
  const std::string shownPath =
      (fs::path(PacketSaveFolder(packet)) / ("cfg-\\x1b[2J" + std::string(26, '0') + "\xe2\x82\xac.bin")).string();
  EXPECT_NE(d.m_strLog.find("Config: MD5 Check error! \r\n" + shownPath + ": the MD5 in its name (\\x1b[2J" +
                            std::string(26, '0') + "\\xe2\\x82) does not match its contents (" + Md5Hex(bytes) + ")\r\n"),
            std::string::npos)
      << d.m_strLog;
  EXPECT_EQ(d.m_strLog.find('\x1b'), std::string::npos);
}

TEST_F(UnpackTest, ReadOnlyPacketUnpacks) {
  const std::map<std::string, Bytes> sources = WriteSources();
  const std::string packet = Pack("out", true);
  fs::permissions(packet, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Start();
  Unpack(packet);
  EXPECT_TRUE(Boxes().empty());
  const fs::path saved = fs::path(packet).parent_path() / fs::path(packet).stem();
  EXPECT_EQ(Slurp(saved / "app_b.bin"), sources.at("app_b.bin"));
}

TEST_F(UnpackTest, MegaPackRoundTripGivesPacketAndUserData) {
  const std::map<std::string, Bytes> sources = WriteSources();
  const Bytes u1 = CodeLikeBytes(700, 7);
  const Bytes u2 = {1, 2, 3, 4, 5};
  const std::string mega = Pack("out", true, {UserData("u1.bin", u1, "0x00900000"), UserData("u2.bin", u2, "0x00901000")});
  ASSERT_FALSE(mega.empty());
  // A stale user-data row from earlier.
  WriteSettings("[FileSelect]\r\nUIS_EXTFLASH_FILE_NUM=1\r\nUIS_EXTFLASH_PATH0=/old/stale.bin\r\n");
  CQVXMPTessalyDlg& d = Start();
  Unpack(mega);
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();

  const fs::path saveDir = fs::path(MegaPackSaveFolder(mega));
  EXPECT_EQ(saveDir.filename().string(), "P_WithUserData");
  EXPECT_EQ(Slurp(saveDir / "u1.bin"), u1);
  EXPECT_EQ(Slurp(saveDir / "u2.bin"), u2);
  // The packet inside is the packet written beside the mega pack, and it
  // unpacks into a folder of its own inside the mega pack's.
  const std::string packetName = JsonReadConfig().packet.name;
  EXPECT_EQ(Slurp(saveDir / packetName), Slurp(fs::path(mega).parent_path() / packetName));
  const fs::path packetDir = saveDir / fs::path(packetName).stem();
  for (const auto& [name, bytes] : sources) EXPECT_EQ(Slurp(packetDir / name), bytes) << name;
  EXPECT_EQ(Cell(RowOf("Config"), 1), (packetDir / "cfg.bin").string());
  EXPECT_EQ(d.m_strLayoutPath, (packetDir / "flash map.ini").string());

  EXPECT_EQ(d.GetCheck(IDC_CHECK_USER_DATA), BST_CHECKED);
  ASSERT_EQ(JsonReadConfig().userData.size(), 2u);
  EXPECT_EQ(JsonReadConfig().userData[0].path, (saveDir / "u1.bin").string());
  EXPECT_EQ(JsonReadConfig().userData[1].path, (saveDir / "u2.bin").string());
  // The unpacked files are the only stored user-data rows; the stale one is gone.
  EXPECT_EQ(ReadIniString(settingsFile(), "FileSelect", "UIS_EXTFLASH_FILE_NUM", "?"), "2");
  EXPECT_EQ(ReadIniString(settingsFile(), "FileSelect", "UIS_EXTFLASH_PATH0", "?"), (saveDir / "u1.bin").string());
  EXPECT_EQ(ReadIniString(settingsFile(), "FileSelect", "UIS_EXTFLASH_PATH1", "?"), (saveDir / "u2.bin").string());
  EXPECT_EQ(ReadIniString(settingsFile(), "FileSelect", "UIS_EXTFLASH_ADDR0", "?"), "0x00900000");
}

// Forged packets and mega packs, made by editing good ones: each stops with
// its box, leaves the rows as they were and writes nothing anywhere.
TEST_F(UnpackTest, MalformedInputsStopWithTheirBoxAndWriteNothing) {
  WriteSources();
  const std::string good = Pack("out", true);
  const Bytes packet = Slurp(good);
  const auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint32_t packetLen = static_cast<uint32_t>(packet[2] | packet[3] << 8 | packet[4] << 16 | packet[5] << 24);

  // A mega pack around the good packet with the description `json` and two
  // user-data blobs of 3 and 2 bytes.
  const auto mega = [&](const std::string& json) {
    std::vector<UserDataInfo> user = {UserData("u1.bin", {1, 2, 3}, "0x00900000"), UserData("u2.bin", {4, 5}, "")};
    MegaPackOutcome refusal{};
    auto bytes = AssembleMegaPack(json, packet, user, refusal);
    return bytes ? *bytes : Bytes{};
  };
  const std::string name = fs::path(good).filename().string();
  const auto describe = [&](const std::string& ic, const std::string& packetPart, const std::string& userPart) {
    return "{" + ic + R"("Packet": {)" + packetPart + R"(}, "User Data": [)" + userPart + "]}";
  };
  const std::string goodPacket = R"("Name": ")" + name + R"(", "Size": ")" + std::to_string(packet.size()) + R"(")";
  const std::string goodUser = R"({"Name": "u1.bin", "Size": "3"}, {"Name": "u2.bin", "Size": "2"})";
  const auto userNamed = [](const std::string& n) {
    return R"({"Name": "u1.bin", "Size": "3"}, {"Name": ")" + n + R"(", "Size": "2"})";
  };
  const auto packetNamed = [&](const std::string& n) {
    return R"("Name": ")" + n + R"(", "Size": ")" + std::to_string(packet.size()) + R"(")";
  };

  const std::string lenError = "LoadPacketImage: Packet length error\n";
  const std::string sizeError = "UnpackMegaPack: packet file size error\n";
  const std::string writeError = "UnpackMegaPack: Open write file failed\n";
  const std::string icError = "packet ic type error\n";
  struct Case {
    std::string what;
    Bytes file;
    std::string box;
  };
  std::vector<Case> cases;
  const auto edited = [&](const std::string& what, const std::function<void(Bytes&)>& edit, const std::string& box) {
    Bytes b = packet;
    edit(b);
    cases.push_back({what, std::move(b), box});
  };
  edited("43 bytes", [](Bytes& b) { b.resize(43); }, "LoadPacketImage: Packet len < 44 bytes\n");
  edited("wrong magic", [](Bytes& b) { b[1] = 0x4E; }, "GetSubImageFromPacket: Unknown packet file\n");
  edited("wrong chip byte, version 1", [](Bytes& b) { b[39] = 9; }, icError);
  edited("wrong chip byte, version 2", [](Bytes& b) { b[38] = 2, b[39] = 9; }, icError);
  edited("zero indicator", [](Bytes& b) { b[40] = 0; }, "LoadPacketImage: Packet subIndicator == 0\n");
  edited("length field beyond the file", [&](Bytes& b) { put32(b, 2, static_cast<uint32_t>(b.size() + 1)); }, lenError);
  edited("H + sizes not the length field", [&](Bytes& b) { put32(b, 2, packetLen - 1); }, lenError);
  edited("entry size past the file", [&](Bytes& b) { put32(b, 48, 0x7FFFFFFF); }, lenError);
  cases.push_back({"mega L = 3", {0x87, 0x8D, 0}, sizeError});
  cases.push_back({"mega P > L - 4", {0x87, 0x8D, 8, 0, '{', '}', 0, 0}, sizeError});
  cases.push_back({"mega non-object JSON", mega("[1, 2]"), sizeError});
  cases.push_back({"mega other chip", mega(describe(R"("IC Type": "6093D", )", goodPacket, goodUser)), icError});
  cases.push_back({"mega Size unset", mega(describe("", R"("Name": ")" + name + R"(")", goodUser)), sizeError});
  cases.push_back({"mega Size negative", mega(describe("", R"("Name": ")" + name + R"(", "Size": "-1")", goodUser)),
                   sizeError});
  cases.push_back({"mega packet past L",
                   mega(describe("", R"("Name": ")" + name + R"(", "Size": ")" + std::to_string(packet.size() + 6) +
                                         R"(")",
                                 R"({"Name": "u1.bin", "Size": "0"})")),
                   sizeError});
  cases.push_back({"mega user data past L",
                   mega(describe("", goodPacket, R"({"Name": "u1.bin", "Size": "3"}, {"Name": "u2.bin", "Size": "3"})")),
                   sizeError});
  // Names that would be one file in the save folder.
  cases.push_back({"mega user data named twice", mega(describe("", goodPacket, userNamed("u1.bin"))),
                   writeError + "UnpackMegaPack: two user-data files are both named u1.bin\n"});
  cases.push_back({"mega user data named like the packet", mega(describe("", goodPacket, userNamed(name))),
                   writeError + "UnpackMegaPack: a user-data file is named " + name + " like the packet\n"});
  for (const std::string bad : {"../x.bin", "/tmp/x.bin", "", "..", "a\\\\b"}) {
    // The box says which name was refused, as the description holds it.
    const std::string unescaped = bad == "a\\\\b" ? "a\\b" : bad;
    const std::string refused = writeError + "the name \"" + unescaped +
                                "\" in the mega pack is not a plain file name (it is empty, \".\" or \"..\", or holds "
                                "'/', '\\' or NUL)\r\n";
    cases.push_back({"mega packet named " + bad, mega(describe("", packetNamed(bad), goodUser)), refused});
    cases.push_back({"mega user data named " + bad, mega(describe("", goodPacket, userNamed(bad))), refused});
  }

  CQVXMPTessalyDlg& d = Start();
  Unpack(good);
  ASSERT_TRUE(Boxes().empty());
  const std::vector<std::string> rows = Column(1);
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.file.empty()) << c.what;
    const fs::path file = dir.Write("bad" + std::to_string(n++) + "/forged.bin", c.file);
    const std::set<std::string> before = Tree(dir.path());
    const size_t boxes = fake.messages.size();
    Unpack(file.string());
    if (c.box.empty()) {
      EXPECT_EQ(fake.messages.size(), boxes) << c.what;
    } else {
      ASSERT_EQ(fake.messages.size(), boxes + 1) << c.what;
      // The box's first line; a second one may say why.
      EXPECT_EQ(fake.messages.back().text.substr(0, c.box.size()), c.box) << c.what;
    }
    EXPECT_EQ(Column(1), rows) << c.what;
    EXPECT_EQ(Tree(dir.path()), before) << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/x.bin") && Slurp("/tmp/x.bin") == packet);
  EXPECT_EQ(d.m_strLayoutPath.empty(), false);
}

// A file of neither kind is named in the box with what it starts with.
TEST_F(UnpackTest, NeitherPacketNorMegaPackIsSaidAndWritesNothing) {
  const struct {
    const char* what;
    Bytes file;
    std::string why;
  } cases[] = {
      {"other bytes", {'Z', 'Y', 0, 0, 0, 0}, "its first bytes are 5A 59"},
      {"the magic bytes swapped", {0x4D, 0x47, 1, 2}, "its first bytes are 4D 47"},
      {"one byte", {0x47}, "it holds 1 byte"},
      {"empty", {}, "it holds 0 bytes"},
  };
  Start();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir.Write("odd" + std::to_string(n++) + "/odd.bin", c.file);
    const std::set<std::string> before = Tree(dir.path());
    fake.messages.clear();
    Unpack(file.string());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"GetSubImageFromPacket: Unknown packet file\n\"" + file.string() +
                                                 "\" is neither an image packet nor a mega pack (" + c.why + ")\r\n"});
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// The App slot of `good` (a packet of Layout() without its layout file)
// replaced by genuine LZMA blocks of 16 KiB of zeros, as many as `claim`
// bytes take, confirmed by one tail entry "bomb.bin": a small packet whose
// one slot expands to `claim` bytes.
Bytes ZeroBombPacket(const Bytes& good, uint32_t claim) {
  const size_t indicatorLen = PacketIndicatorLen(0x6093C);
  PacketView view;
  EXPECT_EQ(ReadImagePacket(good, indicatorLen, ExpectedPacketChipByte(0x6093C), view), PacketReadResult::kOk);
  EXPECT_EQ(view.slots.size(), 2u);
  // Two blocks, the second of the last block's length; the first is then
  // repeated.
  const uint32_t blocks = (claim + kCompressBlockSize - 1) / kCompressBlockSize;
  const uint32_t lastLen = claim - (blocks - 1) * kCompressBlockSize;
  const Bytes zeros(kCompressBlockSize + lastLen, 0);
  Bytes packed(static_cast<size_t>(CompressedImageBound(static_cast<uint32_t>(zeros.size()))));
  uint32_t packedLen = 0;
  EXPECT_EQ(CompressImage(zeros, packed, packedLen), kCompressOk);
  const size_t firstLen = kBlockHeaderSize + (packed[kCompressedHeadSize + 6] | packed[kCompressedHeadSize + 7] << 8);
  const size_t lastAt = kCompressedHeadSize + firstLen;
  const size_t secondLen = kBlockHeaderSize + (packed[lastAt + 6] | packed[lastAt + 7] << 8);
  Bytes bomb(packed.begin(), packed.begin() + lastAt);  // the head and the first block
  for (uint32_t k = 2; k < blocks; ++k) {
    bomb.insert(bomb.end(), packed.begin() + kCompressedHeadSize, packed.begin() + lastAt);
  }
  bomb.insert(bomb.end(), packed.begin() + lastAt, packed.begin() + lastAt + secondLen);
  while (bomb.size() % 4 != 0) bomb.push_back(0xFF);

  // The slot keeps its own header; the tail keeps the first slot's entry
  // (cfg.bin, no trailing block) and gets the bomb's.
  Bytes app(view.slots[1].stored.begin(), view.slots[1].stored.begin() + 512);
  app.insert(app.end(), bomb.begin(), bomb.end());
  const size_t cfgEntry = 2 * std::string_view("|cfg.bin:").size() + 512;
  Bytes tail(view.tail.begin(), view.tail.begin() + cfgEntry);
  const Bytes name = *Utf8ToUtf16Le("|bomb.bin:");
  tail.insert(tail.end(), name.begin(), name.end());
  const Bytes header = ImageBuilder().BinId(0x0300).Record32(TLV_FILE_SIZE, claim).header();
  tail.insert(tail.end(), header.begin(), header.end());

  const size_t headerLen = kPacketHeadLen + indicatorLen + kPacketEntryLen * 2;
  Bytes out(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerLen));
  const std::span<const uint8_t> cfg = view.slots[0].stored;
  const auto put32 = [&out](size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, headerLen + cfg.size() + app.size());
  put32(kPacketHeadLen + indicatorLen + kPacketEntryLen + 4, app.size());
  out.insert(out.end(), cfg.begin(), cfg.end());
  out.insert(out.end(), app.begin(), app.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// A packet of Layout()'s chip built from `good`'s head whose slots 0 to
// claims.size()-1 each hold genuine LZMA blocks of zeros that expand to the
// claim, confirmed by one tail entry "bombN.bin" each, and, when given, a
// carried layout file of `layout`'s text: a few hundred KiB that claim
// whatever the test asks.
Bytes ZeroBombSlotsPacket(const Bytes& good, const std::vector<uint32_t>& claims, const std::string& layout) {
  const size_t indicatorLen = PacketIndicatorLen(0x6093C);
  PacketView view;
  EXPECT_EQ(ReadImagePacket(good, indicatorLen, ExpectedPacketChipByte(0x6093C), view), PacketReadResult::kOk);
  const Bytes slotHeader(view.slots[1].stored.begin(), view.slots[1].stored.begin() + 512);
  const size_t headerLen = kPacketHeadLen + indicatorLen + kPacketEntryLen * claims.size();
  Bytes head(good.begin(), good.begin() + kPacketHeadLen);
  head.resize(headerLen, 0);
  Bytes images, tail;
  const auto put32 = [](Bytes& to, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) to[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (size_t k = 0; k < claims.size(); ++k) {
    head[kPacketHeadLen + k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    // The blocks of a one-slot bomb packet of this claim.
    PacketView one;
    const Bytes single = ZeroBombPacket(good, claims[k]);
    EXPECT_EQ(ReadImagePacket(single, indicatorLen, ExpectedPacketChipByte(0x6093C), one), PacketReadResult::kOk);
    Bytes slot = slotHeader;
    slot.insert(slot.end(), one.slots[1].stored.begin() + 512, one.slots[1].stored.end());
    const size_t entry = kPacketHeadLen + indicatorLen + kPacketEntryLen * k;
    put32(head, entry, 0x00810000);
    put32(head, entry + 4, slot.size());
    images.insert(images.end(), slot.begin(), slot.end());
    const Bytes name = *Utf8ToUtf16Le("|bomb" + std::to_string(k) + ".bin:");
    tail.insert(tail.end(), name.begin(), name.end());
    const Bytes header = ImageBuilder().BinId(0x0300).Record32(TLV_FILE_SIZE, claims[k]).header();
    tail.insert(tail.end(), header.begin(), header.end());
  }
  if (!layout.empty()) {
    const Bytes name = *Utf8ToUtf16Le("|flash map.ini:");
    tail.insert(tail.end(), name.begin(), name.end());
    tail.insert(tail.end(), layout.begin(), layout.end());
  }
  put32(head, 2, headerLen + images.size());
  Bytes out = head;
  out.insert(out.end(), images.begin(), images.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A claim beyond the chip's largest flash (16 MiB for this chip) is refused
// before anything is expanded; a slot of exactly the flash unpacks.
TEST_F(UnpackTest, ExpansionBeyondTheLargestFlashIsRefusedBeforeExpanding) {
  WriteSources();
  const Bytes good = Slurp(Pack("out", false));
  // Counts the expansions of the dialog's operator.
  struct CountingOper : TestPackOper {
    using TestPackOper::TestPackOper;
    int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) override {
      ++*count;
      return CBasePackOper::ExpandImage(in, limit, out);
    }
    int* count = nullptr;
  };
  int expansions = 0;
  MakeWith([&expansions] {
    std::unique_ptr<TestPackOper> plain = Layout();
    auto oper = std::make_unique<CountingOper>(std::initializer_list<TestPackOper::Row>{});
    oper->fileTypeMap = plain->fileTypeMap;
    oper->count = &expansions;
    return oper;
  });
  ASSERT_TRUE(dlg->InitDialog());

  constexpr uint32_t kFlash = 16u << 20;
  // The packet's other slot (cfg.bin) shares the flash.
  const uint32_t cfgPayload = static_cast<uint32_t>(Slurp(dir.path() / "src" / "cfg.bin").size()) - 512;
  // The payload is weighed: its header stays out of the flash.
  const struct {
    const char* what;
    uint32_t claim;
    bool refused;
  } cases[] = {
      {"512 MiB in 32,768 blocks", 512u << 20, true},
      {"1 GiB in 65,536 blocks", 1u << 30, true},
      {"payload one byte over the flash", kFlash + 1, true},
      {"payload and cfg.bin's exactly the flash", kFlash - cfgPayload, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes packet = ZeroBombPacket(good, c.claim);
    const fs::path file = dir.Write("bomb" + std::to_string(n++) + "/bomb.bin", packet);
    const std::set<std::string> before = Tree(dir.path());
    fake.messages.clear();
    expansions = 0;
    const long peakBefore = PeakRssKiB();
    Unpack(file.string());
    if (c.refused) {
      EXPECT_EQ(expansions, 0);
      // The packet is read (a few MB); its claim is never allocated.
      EXPECT_LT(PeakRssKiB() - peakBefore, 128 * 1024);
      EXPECT_EQ(Tree(dir.path()), before);
      EXPECT_EQ(Boxes(), std::vector<std::string>{"UnPackPacket error\n" + file.string() +
                                                   ": the image of bomb.bin in the packet claims " +
                                                   std::to_string(c.claim) +
                                                   " bytes of payload, more than the largest flash of this chip "
                                                   "(16777216 bytes)\r\n"});
    } else {
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
      EXPECT_EQ(expansions, 1);
      const Bytes saved = Slurp(file.parent_path() / "bomb" / "bomb.bin");
      ASSERT_EQ(saved.size(), kFlash - cfgPayload + 512);
      EXPECT_TRUE(std::all_of(saved.begin() + 512, saved.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

// A packet cannot choose how much it expands: a layout it carries, whatever
// its FLASH_SIZE, leaves the bound at the chip's largest flash, and the
// claims of all its slots together are weighed against that one flash.
// Each is refused from its block headers, in little memory, with nothing
// written; the slots that fit together unpack.
TEST_F(UnpackTest, APacketsOwnLayoutAndManySlotsCannotRaiseTheBound) {
  WriteSources();
  const Bytes good = Slurp(Pack("out", false));
  Start();
  constexpr uint32_t kFlash = 16u << 20;
  const auto layoutOf = [](const std::string& kBytes) {
    return "[Property]\r\nFLASH_SIZE=" + kBytes + "\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n";
  };
  const auto one = [](uint32_t claim) {
    return ": the image of bomb0.bin in the packet claims " + std::to_string(claim) +
           " bytes of payload, more than the largest flash of this chip (16777216 bytes)\r\n";
  };
  const auto together = [](size_t slots, uint64_t sum) {
    return ": the " + std::to_string(slots) + " images of the packet claim " + std::to_string(sum) +
           " bytes of payload together, more than the largest flash of this chip (16777216 bytes)\r\n";
  };
  const struct {
    const char* what;
    std::vector<uint32_t> claims;
    std::string layout;  // carried; empty: none
    std::string cause;   // after the path; empty: unpacks
  } cases[] = {
      {"512 MiB under a carried layout of 1 GiB", {512u << 20}, layoutOf("1048576"), one(512u << 20)},
      {"one byte over under a carried layout of 2 TiB", {kFlash + 1}, layoutOf("2147483647"), one(kFlash + 1)},
      {"32 slots, each the flash", std::vector<uint32_t>(32, kFlash), "", together(32, uint64_t{32} * kFlash)},
      {"two halves and one byte, a carried layout of 1 GiB", {kFlash / 2, kFlash / 2 + 1}, layoutOf("1048576"),
       together(2, kFlash + 1)},
      {"two halves, exactly the flash", {kFlash / 2, kFlash / 2}, layoutOf("16384"), ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file =
        dir.Write("many" + std::to_string(n++) + "/bombs.bin", ZeroBombSlotsPacket(good, c.claims, c.layout));
    const std::set<std::string> before = Tree(dir.path());
    fake.messages.clear();
    const long peakBefore = PeakRssKiB();
    if (!c.cause.empty()) {
      // Nothing near a flash is taken while the claims are weighed.
      AllocationLimit limit(4u << 20);
      Unpack(file.string());
    } else {
      Unpack(file.string());
    }
    if (!c.cause.empty()) {
      EXPECT_LT(PeakRssKiB() - peakBefore, 64 * 1024);
      EXPECT_EQ(Tree(dir.path()), before);
      EXPECT_EQ(Boxes(), std::vector<std::string>{"UnPackPacket error\n" + file.string() + c.cause});
    } else {
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
      for (size_t k = 0; k < c.claims.size(); ++k) {
        EXPECT_EQ(fs::file_size(file.parent_path() / "bombs" / ("bomb" + std::to_string(k) + ".bin")),
                  c.claims[k] + 512u);
      }
    }
  }
}

// A mega pack whose packet does not unpack stops there: its user data is
// not unpacked, and the box says so under the packet's own box.
TEST_F(UnpackTest, MegaPackWhosePacketDoesNotUnpackFails) {
  WriteSources();
  Bytes packet = Slurp(Pack("out", true));
  packet[40] = 0;  // no image named
  const std::string json = R"({"Packet": {"Name": "inner.bin", "Size": ")" + std::to_string(packet.size()) +
                           R"("}, "User Data": [{"Name": "u1.bin", "Size": "3"}]})";
  MegaPackOutcome refusal{};
  const auto bytes = AssembleMegaPack(json, packet, {UserData("u1.bin", {1, 2, 3}, "0x00900000")}, refusal);
  ASSERT_TRUE(bytes.has_value());
  const fs::path mega = dir.Write("in/mega.bin", *bytes);
  CQVXMPTessalyDlg& d = Start();
  EXPECT_EQ(d.UnpackMegaPack(mega.string(), 1), CQVXMPTessalyDlg::kMegaPacketFailed);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"LoadPacketImage: Packet subIndicator == 0\n",
                                               "UnpackMegaPack: the packet inner.bin inside could not be unpacked\r\n"
                                               "the user data was not unpacked\r\n"}));
  EXPECT_FALSE(fs::exists(fs::path(MegaPackSaveFolder(mega.string())) / "u1.bin"));
  EXPECT_EQ(d.m_strLog.find("Unpack Done"), std::string::npos);
  EXPECT_NE(d.GetCheck(IDC_CHECK_USER_DATA), BST_CHECKED);
}

// What a mega pack's description gives is printed as names are: escaped.
TEST_F(UnpackTest, AMegaPacksDescriptionIsPrintedEscaped) {
  WriteSources();
  const Bytes packet = Slurp(Pack("out", false));
  Bytes otherChip = packet;
  otherChip[39] = 9;
  const struct {
    const char* what;
    int32_t chip;  // the dialog's
    std::string json;
    const Bytes& packet;
    std::string line;  // what the boxes hold
  } cases[] = {
      // A chip type no chip has is taken for the first chip's.
      {"chip type", 0x6093D, R"({"IC Type": "\u001b[2J6093D\u0085", "Packet": {"Name": "p.bin", "Size": ")" +
                        std::to_string(packet.size()) + R"("}})",
       packet, " is a mega pack for the chip \"\\x1b[2J6093D\\xc2\\x85\", not for 6093D\r\n"},
      {"name of a packet refused from its head", 0x6093C, R"({"Packet": {"Name": "p\u001b[1m.bin", "Size": ")" +
                                                     std::to_string(otherChip.size()) + R"("}})",
       otherChip, "UnpackMegaPack: the packet p\\x1b[1m.bin inside could not be unpacked\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MegaPackOutcome refusal{};
    const auto bytes = AssembleMegaPack(c.json, c.packet, {}, refusal);
    ASSERT_TRUE(bytes);
    const fs::path mega = dir.Write("m/mega.bin", *bytes);
    CQVXMPTessalyDlg& d = Make(c.chip, [](int32_t) -> std::unique_ptr<CBasePackOper> { return Layout(); });
    ASSERT_TRUE(d.InitDialog());
    fake.messages.clear();
    EXPECT_NE(d.UnpackMegaPack(mega.string(), 1), 0);
    std::string boxes;
    for (const std::string& box : Boxes()) boxes += box;
    EXPECT_NE(boxes.find(c.line), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find('\x1b'), std::string::npos) << boxes;
    EXPECT_EQ(d.m_strLog.find('\x1b'), std::string::npos) << d.m_strLog;
  }
}

// A mega pack that names no chip is taken for the first chip's.
TEST_F(UnpackTest, MegaPackWithoutIcTypeIsTheFirstChip) {
  WriteSources();
  const std::string good = Pack("out", false);
  const Bytes packet = Slurp(good);
  const std::string json = R"({"Packet": {"Name": "p-x.bin", "Size": ")" + std::to_string(packet.size()) + R"("}})";
  MegaPackOutcome refusal{};
  const auto bytes = AssembleMegaPack(json, packet, {}, refusal);
  ASSERT_TRUE(bytes);
  const fs::path file = dir.Write("m/job_WithUserData-x.bin", *bytes);
  Start();
  Unpack(file.string());
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_EQ(Slurp(dir.path() / "m" / "job_WithUserData" / "p-x.bin"), packet);
  EXPECT_TRUE(fs::exists(dir.path() / "m" / "job_WithUserData" / "p-x" / "cfg.bin"));
}

// The first generation's packets carry no layout entry: a layout the
// operator held from earlier is neither written beside the files nor loaded.
TEST_F(UnpackTest, Tirn1UnpackDoesNotWriteTheHeldLayout) {
  const Bytes patch = CodeLikeBytes(1000, 4);
  const Bytes config = CodeLikeBytes(64, 5);
  dir.Write("src/patch.bin", patch);
  dir.Write("src/config.bin", config);
  const std::string stale = dir.WriteText("src/stale.ini", kLayoutText).string();
  CTirn1PackOper oper;
  ASSERT_EQ(oper.SetSlotAddress("0x00000000", 0), 0);
  ASSERT_EQ(oper.SetSlotAddress("0x0003C000", 6), 0);
  ASSERT_EQ(oper.LoadImageFile("Patch", (dir.path() / "src/patch.bin").string()), 0);
  ASSERT_EQ(oper.LoadImageFile("Config", (dir.path() / "src/config.bin").string()), 0);
  CPackData pack(oper);
  ASSERT_EQ(pack.mergeResult(), 0);
  pack.SetChipCode(0x6093A);
  pack.SetOutputPath((dir.path() / "T.bin").string());
  pack.SetMD5Callback(CQVXMPTessalyDlg::CalculateFileMD5);
  ImageBitmap selection;
  selection.Set(0);
  selection.Set(6);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(pack.WritePacket(selection), 0);
  ::testing::internal::GetCapturedStdout();

  CQVXMPTessalyDlg& d = Make(0x6093A);
  ASSERT_TRUE(d.InitDialog());
  ASSERT_EQ(d.m_pPackOper->LoadFlashMapFile(stale), 0);
  Unpack(pack.packetPath());
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  const fs::path saved = PacketSaveFolder(pack.packetPath());
  EXPECT_EQ(Slurp(saved / "patch.bin"), patch);
  EXPECT_EQ(Slurp(saved / "config.bin"), config);
  EXPECT_FALSE(fs::exists(saved / "stale.ini"));
  EXPECT_EQ(Tree(saved).size(), 2u);
  EXPECT_TRUE(d.m_strLayoutPath.empty());
  EXPECT_FALSE(d.m_pPackOper->HasFlashMap());
}

// The first generation stores its images whole: an image larger than its
// chip's only flash (256 KiB) is refused, one of exactly that size unpacks.
TEST_F(UnpackTest, Tirn1ImageLargerThanTheFlashIsRefused) {
  for (const size_t size : {size_t{256} << 10, (size_t{256} << 10) + 1}) {
    SCOPED_TRACE(size);
    const bool refused = size > (256u << 10);
    const std::string folder = "t" + std::to_string(size);
    dir.Write(folder + "/patch.bin", CodeLikeBytes(size, 4));
    CTirn1PackOper oper;
    ASSERT_EQ(oper.SetSlotAddress("0x00000000", 0), 0);
    ASSERT_EQ(oper.LoadImageFile("Patch", (dir.path() / folder / "patch.bin").string()), 0);
    CPackData pack(oper);
    ASSERT_EQ(pack.mergeResult(), 0);
    pack.SetChipCode(0x6093A);
    pack.SetOutputPath((dir.path() / folder / "T.bin").string());
    pack.SetMD5Callback(CQVXMPTessalyDlg::CalculateFileMD5);
    ImageBitmap selection;
    selection.Set(0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(pack.WritePacket(selection), 0);
    ::testing::internal::GetCapturedStdout();

    CQVXMPTessalyDlg& d = Make(0x6093A);
    ASSERT_TRUE(d.InitDialog());
    fake.messages.clear();
    Unpack(pack.packetPath());
    const fs::path saved = PacketSaveFolder(pack.packetPath());
    if (refused) {
      EXPECT_EQ(Boxes(), std::vector<std::string>{"UnPackPacket error\n" + pack.packetPath() +
                                                   ": the image of patch.bin in the packet claims " +
                                                   std::to_string(size) +
                                                   " bytes of payload, more than the largest flash of this chip "
                                                   "(262144 bytes)\r\n"});
      EXPECT_FALSE(fs::exists(saved));
    } else {
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
      EXPECT_EQ(Slurp(saved / "patch.bin").size(), size);
    }
  }
}

// Symlinks planted in a save folder are replaced by the unpacked files, not
// written through; a save folder that is itself a symlink is refused. In
// every case nothing outside the output folder changes.
TEST_F(UnpackTest, SymlinksInOrAsTheSaveFolderChangeNothingOutside) {
  WriteSources();
  const Bytes u1 = CodeLikeBytes(70, 7);
  const std::string packet = Pack("out", true);
  const std::string mega = Pack("out", true, {UserData("u1.bin", u1, "0x00900000")});
  const fs::path saved = fs::path(packet).parent_path() / fs::path(packet).stem();
  const fs::path megaSaved = fs::path(MegaPackSaveFolder(mega));
  const fs::path outside = dir.path() / "outside";
  const struct {
    const char* what;
    std::string file;
    std::function<void()> plant;
    std::string box;  // empty: the unpack succeeds
    fs::path replaced;  // a link that must now be a regular file
  } cases[] = {
      {"links to a file outside in the save folder", packet,
       [&] {
         fs::create_directories(saved);
         fs::create_symlink(outside / "victim", saved / "flash map.ini");
         fs::create_symlink(outside / "victim", saved / "cfg.bin");
       },
       "", saved / "flash map.ini"},
      {"the save folder a link to a folder outside", packet,
       [&] { fs::create_directory_symlink(outside, saved); },
       "Create save folder error\n" + saved.string() + " is a link, not a folder\r\n", {}},
      {"a link at a user-data file's name", mega,
       [&] {
         fs::create_directories(megaSaved);
         fs::create_symlink(outside / "victim", megaSaved / "u1.bin");
       },
       "", megaSaved / "u1.bin"},
      {"the mega pack's save folder a link", mega, [&] { fs::create_directory_symlink(outside, megaSaved); },
       "UnpackMegaPack: Create save folder error\n" + megaSaved.string() + " is a link, not a folder\r\n", {}},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    fs::create_directories(outside);
    dir.WriteText("outside/victim", "victim");
    fs::remove_all(saved);
    fs::remove_all(megaSaved);
    c.plant();
    const std::set<std::string> before = Tree(outside);
    fake.messages.clear();
    Unpack(c.file);
    if (c.box.empty()) {
      EXPECT_TRUE(Boxes().empty()) << Boxes().front();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.replaced)));
    } else {
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
    }
    EXPECT_EQ(Tree(outside), before);
    EXPECT_EQ(Slurp(outside / "victim"), (Bytes{'v', 'i', 'c', 't', 'i', 'm'}));
  }
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// A file of another chip, even one whose name carries its MD5, is refused
// before the loaded layout is touched: the layout, its tick and the fixed
// addresses stay. A packet that passes its checks still brings its own.
TEST_F(UnpackTest, PacketOfAnotherChipKeepsTheLoadedLayout) {
  WriteSources();
  const Bytes packet = Slurp(Pack("out", false));
  // Written under a name with its own MD5, so that only the chip is wrong.
  const auto named = [&](const std::string& folder, const Bytes& bytes) {
    const fs::path temp = dir.Write(folder + "/x.bin", bytes);
    const std::string md5 = RunCommand("md5sum " + ShellQuote(temp.string())).substr(0, 32);
    const fs::path path = temp.parent_path() / ("F-" + md5 + ".bin");
    fs::rename(temp, path);
    return path.string();
  };
  Bytes otherChip = packet;
  otherChip[39] = 9;
  const std::string json = R"({"IC Type": "6093D", "Packet": {"Name": "p.bin", "Size": ")" +
                           std::to_string(packet.size()) + R"("}})";
  MegaPackOutcome refusal{};
  const auto mega = AssembleMegaPack(json, packet, {}, refusal);
  ASSERT_TRUE(mega);
  struct Case {
    const char* what;
    std::string path;
    std::string why;  // the box's second line, after the file's name
  };
  const Case cases[] = {
      {"packet", named("chip", otherChip), " is a packet of 6093D (chip byte 9, packet version 1), not of 6093C\r\n"},
      {"mega pack", named("mega", *mega), " is a mega pack for the chip \"6093D\", not for 6093C\r\n"},
  };

  CQVXMPTessalyDlg& d = Start();
  const std::string layout = dir.WriteText("layout.ini", kLayoutText).string();
  ASSERT_EQ(d.LoadLayout(layout, 0), 0);
  const int32_t app = RowOf("App");
  const std::string caption = d.GetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT);
  const uint32_t fixedColor = TextColor(app, 2);
  ASSERT_EQ(fixedColor, kCellGrey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    Unpack(c.path);
    const std::string box = "packet ic type error\n" + fs::path(c.path).filename().string() + c.why;
    EXPECT_EQ(Boxes(), std::vector<std::string>{box});
    // The log pane keeps the refusal, once, after the name check's line.
    ASSERT_GE(d.m_strLog.size(), box.size());
    EXPECT_EQ(d.m_strLog.substr(d.m_strLog.size() - box.size()), box);
    EXPECT_EQ(d.m_strLog.find(c.why), d.m_strLog.rfind(c.why));
    d.m_strLog.clear();
    EXPECT_EQ(d.m_strLayoutPath, layout);
    EXPECT_EQ(d.GetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT), caption);
    EXPECT_EQ(TextColor(app, 2), fixedColor);
    EXPECT_FALSE(Enabled(IDC_COMBO_FLASH_SIZE));
  }

  // The packet of this chip, without a layout of its own: the loaded one goes.
  fake.messages.clear();
  Unpack(named("good", packet));
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_EQ(d.m_strLayoutPath, "");
  EXPECT_NE(d.GetWindowText(IDC_MFCBUTTONPACK_LOAD_LAYOUT), caption);
  EXPECT_NE(TextColor(app, 2), kCellGrey);
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// A packet or mega pack cut short or stating more than it holds is refused
// with its first line and one line under it that names the file, what is
// stated and what the file holds; the log pane keeps the same two lines.
TEST_F(UnpackTest, TruncatedOrInconsistentFilesSayWhatIsStatedAndWhatIsThere) {
  WriteSources();
  const std::string good = Pack("out", true);
  const Bytes packet = Slurp(good);
  PacketView view;
  ASSERT_EQ(ReadImagePacket(packet, PacketIndicatorLen(0x6093C), ExpectedPacketChipByte(0x6093C), view),
            PacketReadResult::kOk);
  ASSERT_EQ(view.slots.size(), 2u);
  // The App slot is compressed: the stored length of its first block.
  const size_t firstBlock = static_cast<size_t>(view.slots[1].stored.data() - packet.data()) + 512 + kCompressedHeadSize;
  const auto put = [](Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto cut = [&packet](size_t n) { return Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n)); };
  const std::string lenError = "LoadPacketImage: Packet length error\n";
  const std::string size = std::to_string(packet.size());
  std::vector<UserDataInfo> user = {UserData("u1.bin", {1, 2, 3}, "0x00900000")};
  MegaPackOutcome refusal{};
  const std::string json = R"({"Packet": {"Name": "p.bin", "Size": ")" + size +
                           R"("}, "User Data": [{"Name": "u1.bin", "Size": "300"}]})";
  const std::optional<Bytes> mega = AssembleMegaPack(json, packet, user, refusal);
  ASSERT_TRUE(mega);
  struct Case {
    const char* what;
    Bytes file;
    std::string first;
    std::string stated;  // in the second line
  };
  Bytes ffLength = packet, longBlock = packet;
  put(ffLength, 2, 0xFFFFFFFF, 4);
  put(longBlock, firstBlock + 6, 0xFFFF, 2);
  const std::vector<Case> cases = {
      {"cut at 44 bytes", cut(44), lenError, "the file holds 44 bytes"},
      {"cut at 60 bytes", cut(60), lenError, "the file holds 60 bytes"},
      {"cut at 600 bytes", cut(600), lenError, "the file holds 600 bytes"},
      {"a length field of 0xFFFFFFFF", ffLength, lenError, "its head states 4294967295 bytes of head and images, the file holds " + size},
      {"a block longer than its image", longBlock, "UnPackPacket error\n", "states 65535 bytes"},
      {"user data beyond the file", *mega, "UnpackMegaPack: packet file size error\n",
       "states a packet and user data of " + std::to_string(packet.size() + 300) + " bytes in all, the file holds " +
           std::to_string(packet.size() + 3) + " bytes"},
      {"a mega pack cut at 3 bytes", Bytes(mega->begin(), mega->begin() + 3), "UnpackMegaPack: packet file size error\n",
       "the file holds 3 bytes"},
  };
  CQVXMPTessalyDlg& d = Start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir.Write("cut" + std::to_string(n++) + "/cut.bin", c.file);
    fake.messages.clear();
    d.m_strLog.clear();
    const std::set<std::string> before = Tree(dir.path());
    if (c.first.rfind("UnpackMegaPack", 0) == 0) {
      d.UnpackMegaPack(file.string(), 1);
    } else {
      d.LoadPacketImage(file.string(), 1);
    }
    ASSERT_EQ(Boxes().size(), 1u);
    const std::string box = Boxes().front();
    ASSERT_EQ(box.substr(0, c.first.size()), c.first) << box;
    const std::string second = box.substr(c.first.size());
    EXPECT_EQ(second.rfind(file.string() + ": ", 0), 0u) << box;
    EXPECT_NE(second.find(c.stated), std::string::npos) << box;
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
    EXPECT_EQ(second.find('\n'), second.size() - 1) << "more than one cause line: " << box;
    // The log's line carries its time before the box's text.
    ASSERT_GE(d.m_strLog.size(), box.size());
    EXPECT_EQ(d.m_strLog.substr(d.m_strLog.size() - box.size()), box);
    EXPECT_EQ(d.m_strLog.find(second), d.m_strLog.rfind(second));
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// The unpack's buffers of a run's size that cannot be had fail the command
// as out of memory (the box says only that, with the bytes and what for:
// no step is to blame), never abort, and write nothing.
TEST_F(UnpackTest, BuffersThatCannotBeHadFailWithTheOutOfMemoryCause) {
  WriteSources();
  const std::string good = Pack("out", true);
  const uint64_t size = fs::file_size(good);
  std::vector<UserDataInfo> user = {UserData("u1.bin", {1, 2, 3}, "0x00900000")};
  const std::string megaPath = Pack("mega", true, user);
  // The images are read slot by slot: the first, cfg.bin's, is the first
  // buffer of the run.
  PacketView view;
  const Bytes packet = Slurp(good);
  ASSERT_EQ(ReadImagePacket(packet, PacketIndicatorLen(0x6093C), ExpectedPacketChipByte(0x6093C), view),
            PacketReadResult::kOk);
  const size_t firstSlot = view.slots.front().stored.size();
  CQVXMPTessalyDlg& d = Start();
  struct Case {
    const char* what;
    std::string path;
    uint64_t limit;
    std::string box;  // its start, for the mega pack
  };
  const Case cases[] = {
      {"the first image's read", good, 1,
       "out of memory: could not allocate " + std::to_string(firstSlot) + " bytes for the images of " + good + "\r\n"},
      // The packet fits; the App slot's 50,000 bytes of expansion do not.
      {"the expansion", good, size + 1,
       "out of memory: could not allocate 50000 bytes for the expansion of the compressed image of app_a.bin, "
       "app_b.bin\r\n"},
      {"the mega pack's body", megaPath, 1000, "out of memory: could not allocate "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<std::string> before = Tree(dir.path());
    fake.messages.clear();
    fake.fileChoices.push_back({c.path});
    {
      const test::AllocationLimit limit(c.limit);
      d.UserClick(IDC_BUTTON_UNPACK);
    }
    if (c.path == megaPath) {
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_TRUE(Boxes().front().starts_with(c.box)) << Boxes().front();
      EXPECT_NE(Boxes().front().find("bytes for the packet and user data of the mega pack\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box});
    }
    EXPECT_EQ(d.m_strLog.find("Unpack Done"), std::string::npos) << d.m_strLog;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// The unpack run short of memory at every allocation of its run fails
// whole or unpacks whole: into a folder an earlier unpack filled, each
// unpack under a limit either unpacks (the folder as it was) or stops with
// the out-of-memory cause in its box, the folder as it was: no file emptied,
// cut short or removed.
TEST_F(UnpackTest, AnUnpackShortOfMemoryFailsWholeOrUnpacksWhole) {
  WriteSources();
  const std::string packet = Pack("plain", true);
  const std::string mega = Pack("mega", true, {UserData("u1.bin", Bytes(3000, 0x5A), "0x00900000")});
  const auto contents = [](const fs::path& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      files[fs::relative(entry.path(), root).string()] = entry.is_directory() ? Bytes{'/'} : Slurp(entry.path());
    return files;
  };
  CQVXMPTessalyDlg& d = Start();
  for (const std::string& path : {packet, mega}) {
    SCOPED_TRACE(path);
    const fs::path folder = fs::path(path).parent_path();
    d.m_strLog.clear();
    Unpack(path);
    ASSERT_TRUE(Boxes().empty()) << Boxes().front();
    const auto good = contents(folder);
    ASSERT_GT(good.size(), 2u);
    std::set<uint64_t> limits;
    for (uint64_t p = 256; p <= (uint64_t{1} << 20); p *= 2) limits.insert(p);
    // The file, the App slot's expansion (its two payloads) and the files.
    for (const uint64_t size : {uint64_t{fs::file_size(path)}, uint64_t{50000}, uint64_t{30000}, uint64_t{20000}})
      for (const uint64_t at : {size - 1, size, size + 1}) limits.insert(at);
    int failed = 0;
    int unpacked = 0;
    for (const uint64_t limit : limits) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      fake.messages.clear();
      d.m_strLog.clear();
      {
        const test::AllocationLimit allocation(limit);
        Unpack(path);
      }
      EXPECT_EQ(contents(folder), good);
      if (Boxes().empty()) {
        ++unpacked;
        EXPECT_NE(d.m_strLog.find("Unpack Done"), std::string::npos) << d.m_strLog;
        continue;
      }
      ++failed;
      // A mega pack whose packet stops says so in a box of its own.
      EXPECT_LE(Boxes().size(), path == mega ? 2u : 1u);
      EXPECT_NE(Boxes().front().find("out of memory: could not allocate "), std::string::npos) << Boxes().front();
      EXPECT_EQ(d.m_strLog.find("Unpack Done"), std::string::npos) << d.m_strLog;
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(unpacked, 0);
  }
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// The largest example set a 32 MiB chip holds (30 MiB of 0x6093D images of
// 2 to 12 MB, shaped like a real build) packs with its layout and unpacks
// with the same build, file for file, plain and compressed.
TEST_F(UnpackTest, TheLargestExampleSetPacksAndUnpacksFileForFile) {
  const fs::path set = dir.path() / "set";
  ASSERT_EQ(RunCommand("python3 " + ShellQuote(TESSALY_SOURCE_DIR "/scripts/make_example_set.py") +
                       " --chip 6093D --size 30 " + ShellQuote(set.string()) + " && echo ok"),
            "ok\n");
  const Bytes layoutBytes = Slurp(set / "flash map.ini");
  const IniFile layout(std::string(layoutBytes.begin(), layoutBytes.end()));
  ASSERT_EQ(layout.Read("Property", "FLASH_SIZE", ""), "32768");
  const struct {
    const char* stem;
    const char* row;
    const char* addressKey;
  } images[] = {
      {"system_config", "System Config File", "OEM_CFG_ADDR"},
      {"bank0_rom_patch", "Bank0 ROM Patch Image", "BANK0_ROM_PATCH_ADDR"},
      {"bank0_boot_loader", "Bank0 Secure Boot Loader Image", "BANK0_FSBL_ADDR"},
      {"bank0_upperstack", "Bank0 Upperstack Image", "BANK0_UPPERSTACK_ADDR"},
      {"bank0_app", "Bank0 APP Image", "BANK0_APP_ADDR"},
      {"bank0_app_data1", "Bank0 APP Data1 File", "BANK0_APP_DATA1_ADDR"},
      {"bank0_app_data2", "Bank0 APP Data2 File", "BANK0_APP_DATA2_ADDR"},
  };
  std::map<std::string, Bytes> sources;
  for (const auto& entry : fs::directory_iterator(set)) sources[entry.path().filename().string()] = Slurp(entry);
  ASSERT_EQ(sources.size(), std::size(images) + 1);
  CQVXMPTessalyDlg& d = Make(CSTirn2PackOper::kChipCode);
  ASSERT_TRUE(d.InitDialog());
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    CSTirn2PackOper oper([](std::string_view) { return false; });  // the upperstack rows offered
    ImageBitmap selection;
    for (const auto& image : images) {
      const auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) {
        return s.first.rfind(std::string(image.stem) + "-", 0) == 0;
      });
      ASSERT_NE(source, sources.end()) << image.stem;
      const int32_t slot = oper.FindFileType(image.row)->slot;
      ASSERT_EQ(oper.SetSlotAddress(layout.Read("HighLevel", image.addressKey, ""), slot), 0) << image.row;
      ASSERT_EQ(oper.LoadImageFile(image.row, (set / source->first).string()), 0) << image.row;
      if (compress) oper.SetImageCompress(image.row);
      selection.Set(slot);
    }
    ASSERT_EQ(oper.LoadFlashMapFile((set / "flash map.ini").string()), 0);
    CPackData pack(oper);
    ASSERT_EQ(pack.mergeResult(), 0);
    pack.SetChipCode(CSTirn2PackOper::kChipCode);
    const fs::path out = dir.path() / (compress ? "compressed" : "plain");
    fs::create_directories(out);
    pack.SetOutputPath((out / "P.bin").string());
    pack.SetMD5Callback(CQVXMPTessalyDlg::CalculateFileMD5);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(pack.WritePacket(selection), 0);
    ::testing::internal::GetCapturedStdout();

    fake.messages.clear();
    Unpack(pack.packetPath());
    EXPECT_TRUE(Boxes().empty()) << Boxes().front();
    const fs::path saved = PacketSaveFolder(pack.packetPath());
    std::map<std::string, Bytes> unpacked;
    for (const auto& entry : fs::directory_iterator(saved)) unpacked[entry.path().filename().string()] = Slurp(entry);
    EXPECT_TRUE(unpacked == sources) << "the unpacked files differ from the set";
  }
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

void Put32(Bytes& to, size_t at, uint64_t v) {
  for (int i = 0; i < 4; ++i) to[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Makes the file at `path` `length` bytes long with `pieces` (offset,
// bytes) written into it: what lies between them is a hole that takes no
// disk space. False when the file system refuses.
bool WriteSparse(const fs::path& path, uint64_t length, const std::vector<std::pair<uint64_t, Bytes>>& pieces) {
  fs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  for (const auto& [offset, bytes] : pieces) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(bytes.size());
  }
  ::close(fd);
  return ok;
}

// The head and entry of a packet of Layout()'s chip (its first 40 bytes
// from `good`) whose one image is App's (slot 3), `slotSize` bytes stored
// at its end; the length field states `stated` bytes of head and images
// (those of the slot when 0).
constexpr size_t kOneSlotHeadLen = kPacketHeadLen + 4 + kPacketEntryLen;
Bytes OneSlotHead(const Bytes& good, uint32_t slotSize, uint64_t stated = 0) {
  // Sized first, then filled: g++ 12 at -O3 takes a copy followed by a
  // resize for a write past the copy's end (-Warray-bounds).
  Bytes head(kOneSlotHeadLen, 0);
  std::copy_n(good.begin(), kPacketHeadLen, head.begin());
  head[kPacketHeadLen] = 1u << 3;
  Put32(head, 2, stated != 0 ? stated : kOneSlotHeadLen + slotSize);
  Put32(head, kPacketHeadLen + 4, 0x00810000);
  Put32(head, kPacketHeadLen + 8, slotSize);
  return head;
}

// The tail that confirms such a slot as app.bin of `payload` bytes.
Bytes OneSlotTail(uint32_t payload) {
  Bytes tail = *Utf8ToUtf16Le("|app.bin:");
  const Bytes header = ImageBuilder().BinId(0x0300).Record32(TLV_FILE_SIZE, payload).header();
  tail.insert(tail.end(), header.begin(), header.end());
  return tail;
}

// A mega pack's head and description for a packet "inner.bin" of
// `packetSize` bytes, which then follows.
Bytes MegaHead(uint64_t packetSize) {
  const std::string json = R"({"Packet": {"Name": "inner.bin", "Size": ")" + std::to_string(packetSize) + R"("}})";
  Bytes head(4 + json.size());
  head[0] = 0x87;
  head[1] = 0x8D;
  head[2] = static_cast<uint8_t>(json.size());
  head[3] = static_cast<uint8_t>(json.size() >> 8);
  std::copy(json.begin(), json.end(), head.begin() + 4);
  return head;
}

std::string ClaimCause(uint64_t claim, const std::string& names = "app.bin") {
  return ": the image of " + names + " in the packet claims " + std::to_string(claim) +
         " bytes of payload, more than the largest flash of this chip (16777216 bytes)\r\n";
}

constexpr const char* kInnerStops =
    "UnpackMegaPack: the packet inner.bin inside could not be unpacked\r\nthe user data was not unpacked\r\n";

// A packet of a few KiB on disk whose one stored image states hundreds of
// megabytes, more than the chip's flash, is refused from its head and
// entry (named as the short tail names it, else by its slot): only its
// head, a few bytes of the image and the tail are read, nothing the
// size of the claim is allocated (a limit of 1 MiB on every buffer changes
// nothing), the refusal names the claim, never a lack of memory, and it
// costs the same whatever the file's length. A mega pack holding such a
// packet is refused the same way before its body is read. The MD5 a file's
// name gives, which takes the whole file, is not read for a file its head
// refuses.
TEST_F(UnpackTest, AStoredImageAboveTheFlashIsRefusedFromTheHead) {
  WriteSources();
  const Bytes good = Slurp(Pack("out", false));
  Start();
  const struct {
    const char* what;
    uint32_t slot;
    bool mega;
    bool named;  // the tail names the image's file; else the slot is named
    bool md5Name = false;  // the file's name carries an MD5
  } cases[] = {
      {"512 MiB", 512u << 20, false, true},
      {"1 GiB", 1u << 30, false, true},
      {"2047 MiB", 2047u << 20, false, true},
      {"4000 MiB, its name carrying an MD5", 4000u << 20, false, true, true},
      {"512 MiB, a tail that names no file", 512u << 20, false, false},
      {"a mega pack of 512 MiB", 512u << 20, true, true},
      {"a mega pack of 2047 MiB", 2047u << 20, true, true},
      {"a mega pack of 2047 MiB, its name carrying an MD5", 2047u << 20, true, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t packetLen = kOneSlotHeadLen + uint64_t{c.slot};
    const Bytes tail = c.named ? OneSlotTail(c.slot - 512) : Bytes(64, 0xA5);
    const std::string names = c.named ? "app.bin" : "slot 3";
    const Bytes mega = c.mega ? MegaHead(packetLen + tail.size()) : Bytes();
    const fs::path file =
        dir.path() / ("sparse" + std::to_string(n++)) / (c.md5Name ? "big-" + std::string(32, 'e') + ".bin" : "big.bin");
    if (!WriteSparse(file, mega.size() + packetLen + tail.size(),
                     {{0, mega}, {mega.size(), OneSlotHead(good, c.slot)}, {mega.size() + packetLen, tail}})) {
      GTEST_SKIP() << "the file system refuses a sparse file of " << c.what;
    }
    const std::vector<std::string> boxes =
        c.mega ? std::vector<std::string>{"UnPackPacket error\n" + (fs::path(MegaPackSaveFolder(file.string())) /
                                                                   "inner.bin").string() +
                                              ClaimCause(c.slot - 512, names),
                                          kInnerStops}
               : std::vector<std::string>{"UnPackPacket error\n" + file.string() + ClaimCause(c.slot - 512, names)};
    const std::set<std::string> before = Tree(dir.path());
    for (const bool limited : {false, true}) {
      SCOPED_TRACE(limited ? "every buffer of 1 MiB or more refused" : "no limit");
      fake.messages.clear();
      const long peakBefore = PeakRssKiB();
      const uint64_t readBefore = BytesReadSoFar();
      {
        std::optional<AllocationLimit> limit;
        if (limited) limit.emplace(1u << 20);
        Unpack(file.string());
      }
      EXPECT_LT(BytesReadSoFar() - readBefore, uint64_t{1} << 20);
      EXPECT_LT(PeakRssKiB() - peakBefore, 64 * 1024);
      EXPECT_EQ(Boxes(), boxes);
      EXPECT_EQ(Tree(dir.path()), before);
    }
  }
}

// A packet whose head states more than the file holds is refused from the
// head, naming what is stated and what is there; a mega pack whose packet
// states more than its description gives it is refused before its body is
// read, with the packet's own box.
TEST_F(UnpackTest, AFileShorterThanItsHeadStatesIsRefusedFromTheHead) {
  WriteSources();
  const Bytes good = Slurp(Pack("out", false));
  Start();
  constexpr uint32_t kSlot = 512u << 20;
  const uint64_t packetLen = kOneSlotHeadLen + kSlot;
  const std::string lenError = "LoadPacketImage: Packet length error\n";
  const std::string stated = ": its head states " + std::to_string(packetLen) + " bytes of head and images, ";
  {
    SCOPED_TRACE("a packet cut at 1 MiB");
    const fs::path file = dir.path() / "cut" / "cut.bin";
    if (!WriteSparse(file, 1u << 20, {{0, OneSlotHead(good, kSlot)}})) GTEST_SKIP() << "no sparse file";
    const std::set<std::string> before = Tree(dir.path());
    fake.messages.clear();
    const uint64_t readBefore = BytesReadSoFar();
    Unpack(file.string());
    EXPECT_LT(BytesReadSoFar() - readBefore, uint64_t{1} << 18);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{lenError + file.string() + stated + "the file holds 1048576 bytes\r\n"});
    EXPECT_EQ(Tree(dir.path()), before);
  }
  {
    SCOPED_TRACE("a mega pack's packet of 256 MiB whose head states 512 MiB of images");
    constexpr uint64_t kGiven = 256u << 20;
    const Bytes mega = MegaHead(kGiven);
    const fs::path file = dir.path() / "megacut" / "m-x.bin";
    if (!WriteSparse(file, mega.size() + kGiven, {{0, mega}, {mega.size(), OneSlotHead(good, kSlot)}}))
      GTEST_SKIP() << "no sparse file";
    const std::set<std::string> before = Tree(dir.path());
    fake.messages.clear();
    const long peakBefore = PeakRssKiB();
    const uint64_t readBefore = BytesReadSoFar();
    Unpack(file.string());
    EXPECT_LT(BytesReadSoFar() - readBefore, uint64_t{1} << 18);
    EXPECT_LT(PeakRssKiB() - peakBefore, 64 * 1024);
    const std::string inner = (fs::path(MegaPackSaveFolder(file.string())) / "inner.bin").string();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           lenError + inner + stated + "the file holds " + std::to_string(kGiven) + " bytes\r\n",
                           kInnerStops}));
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// A packet's stored image is read once, into the slot it is written from:
// a 12 MiB image unpacks byte for byte with the memory of about one copy
// of it (the whole file read and then copied took two).
TEST_F(UnpackTest, AStoredImageIsWrittenFromTheBytesReadOnce) {
  WriteSources();
  const Bytes good = Slurp(Pack("out", false));
  CQVXMPTessalyDlg& d = Start();
  constexpr uint32_t kPayload = 12u << 20;
  constexpr uint32_t kPiece = 1u << 20;
  // Written piece by piece, so the test itself holds no copy.
  const auto piece = [](uint32_t k) { return PlainPayload(kPiece, 7 + k); };
  const fs::path file = dir.path() / "big" / "big.bin";
  const Bytes tail = OneSlotTail(kPayload);
  std::vector<std::pair<uint64_t, Bytes>> pieces = {{0, OneSlotHead(good, 512 + kPayload)},
                                                     {kOneSlotHeadLen, Bytes(512, 0)}};
  for (uint32_t k = 0; k < kPayload / kPiece; ++k)
    pieces.push_back({kOneSlotHeadLen + 512 + uint64_t{k} * kPiece, piece(k)});
  pieces.push_back({kOneSlotHeadLen + 512 + kPayload, tail});
  ASSERT_TRUE(WriteSparse(file, kOneSlotHeadLen + 512 + kPayload + tail.size(), pieces));
  pieces.clear();

  fake.messages.clear();
  const long peakBefore = PeakRssKiB();
  Unpack(file.string());
  const long grown = PeakRssKiB() - peakBefore;
  ASSERT_TRUE(Boxes().empty()) << Boxes().front();
  EXPECT_LT(grown, static_cast<long>(kPayload / 1024) * 3 / 2) << "KiB";

  const Bytes saved = Slurp(file.parent_path() / "big" / "app.bin");
  ASSERT_EQ(saved.size(), 512u + kPayload);
  const Bytes header = ImageBuilder().BinId(0x0300).Record32(TLV_FILE_SIZE, kPayload).header();
  EXPECT_TRUE(std::equal(header.begin(), header.end(), saved.begin()));
  for (uint32_t k = 0; k < kPayload / kPiece; ++k) {
    const Bytes expected = piece(k);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), saved.begin() + 512 + k * kPiece)) << "piece " << k;
  }
  EXPECT_NE(d.m_strLog.find("Unpack Done"), std::string::npos);
}

// What an operator tells from a slot's entry and its first bytes: a stored
// image's payload, nothing for one that may be compressed or is shorter
// than its header; the first generation's images are all payload. The
// head's weighing refuses a known payload above the flash, and all of them
// together when every one is known.
TEST_F(UnpackTest, TheHeadShowsTheClaimsOfStoredImagesOnly) {
  const std::unique_ptr<TestPackOper> oper = Layout();
  CTirn1PackOper first;
  Bytes plain(kHeadClaimPeekLen, 0);
  Bytes marked = plain;
  marked[512 + 3] = 0x20;  // bits 13 to 15 of the word at 2: compressed
  EXPECT_EQ(oper->HeadPayloadOfSlot(4096, plain), std::optional<uint64_t>(4096 - 512));
  EXPECT_EQ(oper->HeadPayloadOfSlot(4096, marked), std::nullopt);
  EXPECT_EQ(oper->HeadPayloadOfSlot(513, Bytes(513, 0)), std::optional<uint64_t>(1));
  EXPECT_EQ(oper->HeadPayloadOfSlot(100, Bytes(100, 0)), std::nullopt);
  EXPECT_EQ(first.HeadPayloadOfSlot(4096, marked), std::optional<uint64_t>(4096));

  constexpr uint64_t kFlash = 16u << 20;
  const struct {
    const char* what;
    std::vector<HeadSlotClaim> slots;
    std::string cause;  // empty: passes
  } cases[] = {
      {"one above", {{1, 100}, {3, kFlash + 1}}, "the image of slot 3 in the packet claims 16777217 bytes of payload, "
                                                 "more than the largest flash of this chip (16777216 bytes)"},
      {"exactly the flash", {{1, kFlash / 2}, {3, kFlash / 2}}, ""},
      {"together above", {{1, kFlash / 2}, {3, kFlash / 2 + 1}}, "the 2 images of the packet claim 16777217 bytes of "
                                                                 "payload together, more than the largest flash of "
                                                                 "this chip (16777216 bytes)"},
      {"together above, one not known", {{1, kFlash / 2}, {2, std::nullopt}, {3, kFlash / 2 + 1}}, ""},
      {"one not known above", {{1, std::nullopt}, {3, kFlash + 1}}, "the image of slot 3 in the packet claims "
                                                                    "16777217 bytes of payload, more than the largest "
                                                                    "flash of this chip (16777216 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cause;
    EXPECT_EQ(WeighHeadClaims(c.slots, kFlash, cause), c.cause.empty() ? 0 : kSplitTooLarge);
    EXPECT_EQ(cause, c.cause);
  }
}


// What an unpack says of a name or a path its folder cannot take, under the
// step's first line.
std::string NameRefused(const std::string& firstLine, const fs::path& path, size_t nameMax) {
  return firstLine + path.string() + " cannot be named: its name is " + std::to_string(path.filename().string().size()) +
         " bytes, more than the " + std::to_string(nameMax) + " bytes (NAME_MAX) a name in its folder may have\r\n";
}
std::string PathRefused(const std::string& firstLine, const fs::path& path) {
  return firstLine + path.string() + " cannot be named: its path is " + std::to_string(path.string().size()) +
         " bytes, more than the " + std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX) a path may have\r\n";
}

// Every name an unpack gives is weighed against its folder with its other
// checks: a packet whose last file's name, or its carried layout's, is
// longer than the save folder takes (NAME_MAX), or whose path is longer
// than a path may be (PATH_MAX), is refused with the name and the limit
// under the message of the step that would have written it, and leaves
// every folder as it was: no earlier slot's file, no save folder, no packet
// written out of a mega pack. So is a mega pack whose user-data file, or
// its packet's folder, has such a name. A name of exactly the limit, and a
// path of exactly the limit, unpack.
TEST_F(UnpackTest, ANameItsFolderCannotTakeIsRefusedBeforeAnythingIsWritten) {
  const std::map<std::string, Bytes> sources = WriteSources();
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 8);
  const size_t max = static_cast<size_t>(nameMax);
  const auto named = [](size_t length, char c, const std::string& extension) {
    return std::string(length - extension.size(), c) + extension;
  };
  const Bytes layoutBytes(kLayoutText, kLayoutText + std::string_view(kLayoutText).size());
  // A folder under dir whose packets' save folders leave kRoom bytes for a
  // name: a file of kRoom bytes there has a path of the most bytes a path
  // may have (PATH_MAX less its terminating zero).
  constexpr size_t kRoom = 200;
  const size_t saveFolderLen = PATH_MAX - 1 - 1 - kRoom;  // "/" and the name follow
  std::string deep = "deep";
  const size_t deepLen = saveFolderLen - std::string("/P-").size() - 32;  // the packet's stem
  while ((dir.path() / deep).string().size() < deepLen) {
    // What is left after "/", never leaving a lone "/" for the last part.
    const size_t left = deepLen - (dir.path() / deep).string().size() - 1;
    deep += "/" + std::string(left > 200 ? std::min<size_t>(200, left - 2) : left, 'd');
  }
  ASSERT_EQ((dir.path() / deep).string().size(), deepLen);

  const auto packRenamed = [this](const std::string& folder, const std::string& last, const std::string& layout) {
    return PackRenamed(folder, last, layout);
  };
  const auto megaRenamed = [this](const std::string& folder, const std::string& packetName, const std::string& last,
                                  const std::string& user) { return MegaRenamed(folder, packetName, last, user); };
  const auto saveFolder = [](const std::string& packet) { return fs::path(PacketSaveFolder(packet)); };
  const auto innerStops = [](const std::string& packetName) {
    return "UnpackMegaPack: the packet " + packetName + " inside could not be unpacked\r\nthe user data was not unpacked\r\n";
  };

  struct Case {
    std::string what;
    std::string file;
    std::vector<std::string> boxes;  // empty: it unpacks
    std::map<fs::path, Bytes> written;  // what it unpacks, where
  };
  std::vector<Case> cases;
  {
    const std::string over = named(max + 1, 'b', ".bin");
    const std::string file = packRenamed("last", over, "flash map.ini");
    cases.push_back({"the last file's name", file, {NameRefused("SaveSubFile error\n", saveFolder(file) / over, max)}, {}});
  }
  {
    const std::string over = named(max + 1, 'l', ".ini");
    const std::string file = packRenamed("layout", "app_b.bin", over);
    cases.push_back(
        {"the layout's name", file, {NameRefused("SaveFlashmap error\n", saveFolder(file) / over, max)}, {}});
  }
  {
    const std::string name = named(kRoom + 1, 'p', ".bin");
    const std::string file = packRenamed(deep, name, "flash map.ini");
    ASSERT_EQ(saveFolder(file).string().size(), saveFolderLen);
    cases.push_back({"the last file's path", file, {PathRefused("SaveSubFile error\n", saveFolder(file) / name)}, {}});
  }
  {
    const std::string over = named(max + 1, 'b', ".bin");
    const std::string file = megaRenamed("mega last", "inner.bin", over, "u.bin");
    cases.push_back({"the last file's name in a mega pack's packet", file,
                     {NameRefused("SaveSubFile error\n", fs::path(MegaPackSaveFolder(file)) / "inner" / over, max),
                      innerStops("inner.bin")},
                     {}});
  }
  {
    const std::string over = named(max + 1, 'u', ".bin");
    const std::string file = megaRenamed("mega user", "inner.bin", "app_b.bin", over);
    cases.push_back({"a mega pack's user-data name", file,
                     {NameRefused("UnpackMegaPack: Open write file failed\n", fs::path(MegaPackSaveFolder(file)) / over, max)},
                     {}});
  }
  {
    // A packet name without an extension is unpacked into <name>_unpack.
    const std::string packetName(max - 6, 'n');
    const std::string file = megaRenamed("mega folder", packetName, "app_b.bin", "u.bin");
    cases.push_back(
        {"a mega pack's packet's folder", file,
         {NameRefused("Create save folder error\n", fs::path(MegaPackSaveFolder(file)) / (packetName + "_unpack"), max),
          innerStops(packetName)},
         {}});
  }
  // Exactly the limit.
  {
    const std::string last = named(max, 'b', ".bin");
    const std::string layout = named(max, 'l', ".ini");
    const std::string file = packRenamed("at max", last, layout);
    cases.push_back({"names of NAME_MAX bytes", file, {},
                     {{saveFolder(file) / last, sources.at("app_b.bin")}, {saveFolder(file) / layout, layoutBytes}}});
  }
  {
    const std::string name = named(kRoom, 'p', ".bin");
    const std::string file = packRenamed(deep, name, "flash map.ini");
    cases.push_back({"a path of PATH_MAX bytes", file, {}, {{saveFolder(file) / name, sources.at("app_b.bin")}}});
  }
  {
    const std::string last = named(max, 'b', ".bin");
    const std::string user = named(max, 'u', ".bin");
    const std::string file = megaRenamed("mega at max", "inner.bin", last, user);
    const fs::path folder = MegaPackSaveFolder(file);
    cases.push_back({"a mega pack's names of NAME_MAX bytes", file, {},
                     {{folder / "inner" / last, sources.at("app_b.bin")}, {folder / user, {1, 2, 3}}}});
  }

  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectUnpack(c.file, c.boxes);
    for (const auto& [path, bytes] : c.written) EXPECT_EQ(Slurp(path), bytes) << path;
  }
}

}  // namespace
}  // namespace tessaly::test
