/*
 * Tests AssembleMegaPack, which joins a JSON description, a packet and user-data blocks into one
 * buffer, and how CPackData::WritePacket writes that buffer beside the packet. Every buffer
 * checked here has the same layout: two marker bytes, a little-endian 16-bit length of the
 * description area at offset 2, the description zero-padded to a multiple of four, the packet,
 * then each entry's first `size` bytes in list order. A refusal comes back as a falsy result plus
 * a reason in the out-parameter, while lack of memory throws instead. The write tests share the
 * process-wide JsonWriteConfig, so their fixture saves and restores it.
 */
#include "core/megapack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/jsonjob.h"
#include "core/jsonschema.h"
#include "core/packdata.h"
#include "platform/failure.h"
#include "platform/freshmemory.h"
#include "platform/md5.h"
#include "tests/core/packdata_fixture.h"
#include "tests/support/allocationlimit.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::FixtureOper;
using test::PlatformMd5;
using test::SelectionOf;

// Packet bytes that every assembly copies unchanged after the description, so tests compare the
// bytes that follow the area against this vector.
const std::vector<uint8_t> kPacket = {0x47, 0x4D, 0x01, 0x02, 0x03};

// Builds a well-formed entry: path "/in/<name>", a fixed address, bytes owned by the record, and a
// size equal to their count (a 3-byte vector gives size 3). Tests then break one field at a time
// to make entries that are refused.
UserDataInfo Item(std::string name, std::vector<uint8_t> data) {
  const int32_t size = static_cast<int32_t>(data.size());
  return UserDataInfo{"/in/" + name, name, "0x00900000", std::move(data), size};
}

// Reads a little-endian 16-bit value: bytes {12, 0} give 12 and {0x00, 0x01} give 256. There is no
// bounds check, so callers first assert that the buffer holds at + 2 bytes.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A mega pack there is no memory for is no refusal of its parts: the
// assembly throws with its size; with the memory there the same parts
// assemble.
TEST(MegaPack, WithoutMemoryItThrowsWithItsSize) {
  // One 1000-byte entry, with "{}" padded to 4 bytes, makes the whole pack 1013 bytes, the number
  // the error must report.
  const std::vector<UserDataInfo> items = {Item("a.bin", std::vector<uint8_t>(1000, 0xA1))};
  // 4 + the description's 4 bytes + the packet's 5 + 1000.
  MegaPackOutcome refusal = MegaPackOutcome::kWritten;
  // Clears any recorded failure so that the later TakeFailure check sees only this assembly, and
  // an out-of-memory must not be recorded as a failure.
  ClearFailure();
  {
    // Caps allocations for this scope only, leaving no room for the 1013-byte buffer; the cap ends
    // at the closing brace, so the second assembly below has the memory.
    test::AllocationLimit limit(1013);
    try {
      (void)AssembleMegaPack("{}", kPacket, items, refusal);
      // Reaching here means the capped assembly returned instead of throwing.
      ADD_FAILURE() << "assembled without the memory for it";
    } catch (const OutOfMemoryError& e) {
      EXPECT_EQ(OutOfMemoryCauseOf(e), "out of memory: could not allocate 1013 bytes for the mega pack");
    }
  }
  // The out-parameter stays at kWritten: lack of memory is not reported as a refusal of the parts.
  EXPECT_EQ(refusal, MegaPackOutcome::kWritten);
  EXPECT_EQ(TakeFailure(), "");
  // The same inputs without the cap succeed, which shows that the parts themselves were
  // acceptable.
  const auto mega = AssembleMegaPack("{}", kPacket, items, refusal);
  ASSERT_TRUE(mega);
  EXPECT_EQ(mega->size(), 1013u);
}

// The area length rounds the JSON length up to a multiple of four: 13, 14 and 15 give 16, while
// 12, 16 and 0 stay as they are. The last case expects kMegaPackMaxJsonLen to be kept unchanged,
// so it must itself be a multiple of four.
TEST(MegaPack, JsonAreaIsPaddedToFourBytes) {
  const struct {
    size_t jsonLen;
    size_t area;
  } cases[] = {{12, 12}, {13, 16}, {14, 16}, {15, 16}, {16, 16}, {0, 0}, {kMegaPackMaxJsonLen, kMegaPackMaxJsonLen}};
  for (const auto& c : cases) {
    // Assembly does not parse the JSON, so a run of '{' characters of the wanted length is enough.
    const std::string json(c.jsonLen, '{');
    MegaPackOutcome refusal = MegaPackOutcome::kWritten;
    const auto mega = AssembleMegaPack(json, kPacket, {}, refusal);
    ASSERT_TRUE(mega) << c.jsonLen;
    const std::vector<uint8_t>& m = *mega;
    // 4 header bytes, the padded area, then the packet, with no user data; 13 bytes of JSON give 4
    // + 16 + 5 = 25.
    ASSERT_EQ(m.size(), 4 + c.area + kPacket.size()) << c.jsonLen;
    EXPECT_EQ(m[0], 0x87);
    EXPECT_EQ(m[1], 0x8D);
    // The header stores the padded area and not the JSON length, so 13 characters store 16.
    EXPECT_EQ(Le16(m, 2), c.area) << c.jsonLen;
    EXPECT_EQ(std::string(m.begin() + 4, m.begin() + 4 + static_cast<ptrdiff_t>(c.jsonLen)), json);
    // zero padding, then the packet's "GM" at once
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 4 + static_cast<ptrdiff_t>(c.jsonLen), m.begin() + 4 + static_cast<ptrdiff_t>(c.area)),
              std::vector<uint8_t>(c.area - c.jsonLen, 0))
        << c.jsonLen;
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 4 + static_cast<ptrdiff_t>(c.area), m.end()), kPacket) << c.jsonLen;
  }
}

// An entry's `size` decides how many of its bytes are copied, and entries follow the packet in
// list order with nothing between them.
TEST(MegaPack, UserDataFollowsThePacketInListOrder) {
  MegaPackOutcome refusal = MegaPackOutcome::kWritten;
  UserDataInfo shorter = Item("b.bin", {0xB1, 0xB2, 0xB3});
  // The entry holds three bytes but has size 2, so only 0xB1 and 0xB2 are copied.
  shorter.size = 2;  // only the bytes its size describes
  const auto mega = AssembleMegaPack("{\"a\":\"bcde\"}", kPacket, {Item("a.bin", {0xA1, 0xA2}), shorter}, refusal);
  ASSERT_TRUE(mega);
  // The JSON text is 12 characters long, already a multiple of four, so the area length is 12 and
  // there are no padding bytes.
  std::vector<uint8_t> expected = {0x87, 0x8D, 12, 0};
  for (char ch : std::string("{\"a\":\"bcde\"}")) expected.push_back(static_cast<uint8_t>(ch));
  expected.insert(expected.end(), kPacket.begin(), kPacket.end());
  expected.insert(expected.end(), {0xA1, 0xA2, 0xB1, 0xB2});
  EXPECT_EQ(*mega, expected);
}

// Each case must return nothing and name its reason. A description one byte over
// kMegaPackMaxJsonLen gives kJsonTooLong. An entry without data, with size kPackNotSet, with a
// negative size or with a size larger than its data gives kBadUserData, even when a valid entry
// comes before it.
TEST(MegaPack, RefusesWhatItCannotDescribe) {
  UserDataInfo noData = Item("n.bin", {1});
  noData.data.reset();
  UserDataInfo noSize = Item("s.bin", {1});
  noSize.size = kPackNotSet;
  UserDataInfo negative = Item("m.bin", {1});
  negative.size = -1;
  UserDataInfo beyond = Item("o.bin", {1, 2});
  beyond.size = 3;
  const struct {
    const char* label;
    size_t jsonLen;
    std::vector<UserDataInfo> items;
    MegaPackOutcome refusal;
  } cases[] = {
      {"description past the 16-bit length", kMegaPackMaxJsonLen + 1, {}, MegaPackOutcome::kJsonTooLong},
      {"entry without data", 12, {Item("a.bin", {1}), noData}, MegaPackOutcome::kBadUserData},
      {"entry without size", 12, {noSize}, MegaPackOutcome::kBadUserData},
      {"negative size", 12, {negative}, MegaPackOutcome::kBadUserData},
      {"size beyond its data", 12, {beyond}, MegaPackOutcome::kBadUserData},
  };
  for (const auto& c : cases) {
    MegaPackOutcome refusal = MegaPackOutcome::kWritten;
    // The description is spaces only, because only its length plays a part in these refusals.
    EXPECT_FALSE(AssembleMegaPack(std::string(c.jsonLen, ' '), kPacket, c.items, refusal)) << c.label;
    EXPECT_EQ(refusal, c.refusal) << c.label;
  }
}

// The write-side job record is process-wide; each test leaves it as found.
class MegaPackWrite : public testing::Test {
 protected:
  // JsonWriteConfig returns the process-wide job record. Copying it here and writing it back in
  // TearDown undoes the user data each test sets and the packet fields that writing a packet
  // leaves in the record.
  void SetUp() override { saved_ = JsonWriteConfig(); }
  void TearDown() override { JsonWriteConfig() = saved_; }

  struct Run {
    int result;
    std::string packetPath;
    MegaPackOutcome outcome;
    std::string megaPath;
    std::string stdoutText;
  };
  // Writes a packet for the given chip into the temp folder, with slot 0 holding four bytes, slot
  // 5 one byte and the tail "t". User data comes from JsonWriteConfig and every log line is
  // captured. With the same chip, the packet and its MD5-based name come out the same on every
  // call, which the name-clash test relies on.
  Run WritePacketWithUserData(int32_t chip) {
    FixtureOper oper;
    oper.plan = {{.slot = 0, .data = {0xA0, 0xA1, 0xA2, 0xA3}, .address = 0x00801000},
                 {.slot = 5, .data = {0xB0}, .address = 0x00840000}};
    oper.planTail = {'t'};
    CPackData pack(oper);
    pack.SetChipCode(chip);
    pack.SetOutputPath((dir_ / "job.bin").string());
    pack.SetMD5Callback(PlatformMd5);
    std::string out;
    // Lines are appended as given; the expected texts show each one ending in "\n".
    pack.SetLogOutput([&out](std::string_view line) { out += line; });
    const int result = pack.WritePacket(SelectionOf({0, 5}));
    // megaPackPath is empty when no mega pack was written.
    return {result, pack.packetPath(), pack.megaPackOutcome(), pack.megaPackPath(), out};
  }
  // Counts every entry in the temp folder: 1 means the packet alone, 2 means the packet and its
  // mega pack.
  size_t FileCount() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++n;
    return n;
  }

  test::TempDir dir_;
  PackConfig saved_;
};

// Two entries of 3 and 2 bytes on a chip that has a name, so the mega pack is written and its 5
// user-data bytes close the file.
TEST_F(MegaPackWrite, JoinsDescriptionPacketAndUserData) {
  JsonWriteConfig().userData = {Item("first.bin", {1, 2, 3}), Item("second.bin", {4, 5})};
  const Run run = WritePacketWithUserData(0x609311);
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(run.outcome, MegaPackOutcome::kWritten);

  const std::vector<uint8_t> packet = test::ReadAll(run.packetPath);
  const std::vector<uint8_t> mega = test::ReadAll(run.megaPath);
  // The mega pack takes the output stem plus "_WithUserData-" and the MD5 of its own bytes.
  EXPECT_EQ(run.megaPath, (dir_ / ("job_WithUserData-" + Md5Hex(mega) + ".bin")).string());
  EXPECT_EQ(run.stdoutText,
            "packet name: " + run.packetPath + "\npacket with userdata name: " + run.megaPath + "\n");

  ASSERT_GE(mega.size(), 4u);
  EXPECT_EQ(mega[0], 0x87);
  EXPECT_EQ(mega[1], 0x8D);
  const size_t area = Le16(mega, 2);
  // 4 header bytes, the padded description, the whole packet file and the 5 user-data bytes, with
  // nothing else between them.
  ASSERT_EQ(mega.size(), 4 + area + packet.size() + 5);
  EXPECT_EQ(area % 4, 0u);
  const std::string json(mega.begin() + 4, mega.begin() + 4 + static_cast<ptrdiff_t>(area));
  // Cuts the area at its first zero byte to drop the padding; at most 3 padding bytes may remain,
  // which matches rounding up to four.
  const std::string text = json.substr(0, json.find('\0'));
  EXPECT_LE(area - text.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(mega.begin() + 4 + static_cast<ptrdiff_t>(area), mega.end() - 5), packet);
  EXPECT_EQ(std::vector<uint8_t>(mega.end() - 5, mega.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // The description names the chip, the packet and the user data.
  PackConfig described;
  UserDataInfo current;
  // Parsing the description back with the job schema must succeed and give the chip's table name,
  // the packet's file name and size, and both entries in order.
  ASSERT_EQ(ParseJsonSetting(JsonSchemaTable(), {described, current}, text), 0);
  EXPECT_EQ(described.icType, "6093G_VB");
  EXPECT_EQ(described.packet.name, fs::path(run.packetPath).filename().string());
  EXPECT_EQ(described.packet.size, static_cast<int32_t>(packet.size()));
  ASSERT_EQ(described.userData.size(), 2u);
  EXPECT_EQ(described.userData[0].name, "first.bin");
  EXPECT_EQ(described.userData[1].size, 2);
  // and the fields stay set in the process-wide record
  EXPECT_EQ(JsonWriteConfig().packet.size, static_cast<int32_t>(packet.size()));
}

// Chip 0x6093A has an empty name in the chip table. WritePacket still returns 0 and leaves the
// packet, but no mega pack file and no second log line follow.
TEST_F(MegaPackWrite, ChipWithoutNameWritesNoMegaPackAndSaysSo) {
  JsonWriteConfig().userData = {Item("first.bin", {1, 2, 3})};
  const Run run = WritePacketWithUserData(0x6093A);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.outcome, MegaPackOutcome::kNoChipName);
  EXPECT_TRUE(run.megaPath.empty());
  EXPECT_TRUE(fs::exists(run.packetPath));
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_EQ(run.stdoutText, "packet name: " + run.packetPath + "\n");
}

// An entry without data refuses the mega pack with kBadUserData. WritePacket still returns 0, and
// the packet stays as the only file.
TEST_F(MegaPackWrite, RefusedMegaPackLeavesThePacketAndItsResult) {
  UserDataInfo noData = Item("n.bin", {1});
  noData.data.reset();
  JsonWriteConfig().userData = {noData};
  const Run run = WritePacketWithUserData(0x6093C);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.outcome, MegaPackOutcome::kBadUserData);
  EXPECT_EQ(FileCount(), 1u);
}

// With no entries the outcome is kNotRequested rather than a refusal, and only the packet is
// written.
TEST_F(MegaPackWrite, NoUserDataNoMegaPack) {
  JsonWriteConfig().userData.clear();
  const Run run = WritePacketWithUserData(0x609311);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.outcome, MegaPackOutcome::kNotRequested);
  EXPECT_EQ(FileCount(), 1u);
}

// Unpacking writes the packet and each user-data file under its own name
// into one folder: names that would be one file are refused before anything
// of the mega pack is written, and the packet stands.
TEST_F(MegaPackWrite, NamesThatWouldBeOneFileAreRefused) {
  JsonWriteConfig().userData.clear();
  // This first run writes no mega pack; it only learns the packet's file name, which the cases
  // below reuse as a clashing entry name.
  const std::string packetName = fs::path(WritePacketWithUserData(0x6093C).packetPath).filename().string();
  const struct {
    const char* label;
    std::vector<UserDataInfo> items;
    std::optional<std::string> clash;
  } cases[] = {
      {"two entries of one name", {Item("u.bin", {1}), Item("v.bin", {2}), Item("u.bin", {3})},
       "two user-data files are both named u.bin"},
      {"an entry named like the packet", {Item("u.bin", {1}), Item(packetName, {2})},
       "a user-data file is named " + packetName + " like the packet"},
      {"names that differ in case only", {Item("u.bin", {1}), Item("U.bin", {2})}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The comparison is case-sensitive: "u.bin" and "U.bin" give no message, so both entries are
    // written.
    EXPECT_EQ(MegaPackNameClash(packetName, c.items), c.clash);
    // Empties the folder so that FileCount reflects this case alone.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    JsonWriteConfig().userData = c.items;
    const Run run = WritePacketWithUserData(0x6093C);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(fs::path(run.packetPath).filename().string(), packetName);
    EXPECT_EQ(run.outcome, c.clash ? MegaPackOutcome::kNameClash : MegaPackOutcome::kWritten);
    // A clash leaves the packet alone; otherwise the packet and the mega pack make two files.
    EXPECT_EQ(FileCount(), c.clash ? 1u : 2u);
  }
}

// The check a pack makes before its first output sees what the writer will
// see: the packet's length (plain, compressed and stored-plain slots, tail,
// layout entry) and the description's length on either side of the 16-bit
// limit, with the packet's MD5 not yet known.
TEST_F(MegaPackWrite, TheCheckBeforeAnyOutputAgreesWithTheWriter) {
  // Holds, for one run, the packet length and mega-pack check predicted before writing, next to
  // what the write then produced.
  struct Outcome {
    std::optional<uint64_t> length;
    MegaPackCheck check;
    uint64_t packetBytes = 0;
    MegaPackOutcome written = MegaPackOutcome::kNotRequested;
    std::string cause;
    size_t described = 0;  // the written description's length
  };
  // Writes a fresh packet into an emptied folder. Slot 0 is plain (100 bytes), slot 5 has 3000
  // bytes and a 700-byte compressed form, the tail is 4 bytes, and the 333-byte layout file has a
  // non-ASCII letter in its name. PacketLength and CheckMegaPack run before WritePacket, so they
  // have no file and no MD5 to look at.
  const auto pack = [&](const std::vector<UserDataInfo>& items, bool appPlain, int32_t chip = 0x6093C) {
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    FixtureOper oper;
    std::vector<uint8_t> app(3000);
    // i * 7 truncated to a byte gives a varied pattern.
    for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<uint8_t>(i * 7);
    oper.plan = {{.slot = 0, .data = std::vector<uint8_t>(100, 0xA0), .address = 0x00801000},
                 {.slot = 5, .data = app, .packed = std::vector<uint8_t>(700, 0xC5), .address = 0x00840000}};
    oper.planTail = {'t', 'a', 'i', 'l'};
    oper.flashMapName = "flash map \xC3\xA9.ini";  // two bytes in UTF-8, one unit in UTF-16
    oper.flashMapData = std::vector<uint8_t>(333, '=');
    CPackData data(oper);
    data.SetChipCode(chip);
    data.SetOutputPath((dir_ / "job.bin").string());
    data.SetMD5Callback(PlatformMd5);
    JsonWriteConfig().userData = items;
    ImageBitmap plain;
    // The bitmap marks slot 5 as stored plain for the prediction. The slot's own compress flag is
    // cleared only after the check, so the prediction has to come from the bitmap alone.
    if (appPlain) plain.Set(5);
    Outcome o;
    o.length = data.PacketLength(SelectionOf({0, 5}), plain);
    o.check = data.CheckMegaPack(SelectionOf({0, 5}), plain);
    if (appPlain) oper.images[5].compress = false;
    EXPECT_EQ(data.WritePacket(SelectionOf({0, 5})), 0);
    // The real size of the written file, compared below with the predicted length.
    o.packetBytes = fs::file_size(data.packetPath());
    o.written = data.megaPackOutcome();
    o.cause = data.megaPackCause();
    if (o.written == MegaPackOutcome::kWritten) {
      const std::vector<uint8_t> mega = test::ReadAll(data.megaPackPath());
      const std::string area(mega.begin() + 4, mega.begin() + 4 + Le16(mega, 2));
      // The length of the written description up to its padding, or the whole area when there is
      // no zero byte.
      o.described = area.find('\0') == std::string::npos ? area.size() : area.find('\0');
    }
    return o;
  };
  // One entry whose name (printed twice, as the name and in the path)
  // makes the description 2 bytes longer per letter.
  const auto named = [](size_t letters) { return std::vector<UserDataInfo>{Item(std::string(letters, 'n'), {7})}; };

  for (const bool appPlain : {false, true}) {
    SCOPED_TRACE(appPlain ? "APP stored plain" : "APP stored compressed");
    const Outcome base = pack(named(1), appPlain);
    ASSERT_EQ(base.written, MegaPackOutcome::kWritten);
    EXPECT_EQ(base.length, base.packetBytes);
    EXPECT_FALSE(base.check.refused()) << base.check.cause;
    // Each extra letter adds 2 bytes, so this is the letter count that brings the description to
    // the limit or just under it. For instance, if the one-letter description were 500 bytes and
    // the limit 1000, 1 + 500 / 2 = 251 letters would give exactly 1000 bytes and 252 letters
    // would go over.
    const size_t limitLetters = 1 + (kMegaPackMaxJsonLen - base.described) / 2;
    bool sawWritten = false;
    bool sawRefused = false;
    // Five letter counts around that point, so that at least one pack is written and one refused,
    // and the check must agree with the writer on each.
    for (size_t letters = limitLetters - 2; letters <= limitLetters + 2; ++letters) {
      SCOPED_TRACE(letters);
      const Outcome o = pack(named(letters), appPlain);
      // The check's outcome and its cause text must equal the writer's exactly.
      EXPECT_EQ(o.check.outcome, o.written);
      EXPECT_EQ(o.check.cause, o.cause);
      EXPECT_EQ(o.length, o.packetBytes);
      if (o.written == MegaPackOutcome::kWritten) {
        sawWritten = true;
        EXPECT_LE(o.described, kMegaPackMaxJsonLen);
      } else {
        sawRefused = true;
        EXPECT_EQ(o.written, MegaPackOutcome::kJsonTooLong);
        // In this sweep every refusal is kJsonTooLong, and its cause counts the user-data files.
        EXPECT_TRUE(o.cause.starts_with("the mega pack's description of 1 user-data file would be ")) << o.cause;
      }
    }
    EXPECT_TRUE(sawWritten);
    EXPECT_TRUE(sawRefused);
  }
  // What needs no packet at all.
  const Outcome twice = pack({Item("u.bin", {1}), Item("u.bin", {2})}, false);
  EXPECT_EQ(twice.check.outcome, MegaPackOutcome::kNameClash);
  EXPECT_EQ(twice.check.cause, "two user-data files are both named u.bin: unpacked they would be one file");
  // A nameless chip is refused before any packet exists, while an empty entry list is not refused
  // at all.
  EXPECT_EQ(pack(named(3), false, 0x6093A).check.outcome, MegaPackOutcome::kNoChipName);
  EXPECT_FALSE(pack({}, false).check.refused());
}

}  // namespace
}  // namespace tessaly
