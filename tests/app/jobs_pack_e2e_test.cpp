// Command-line jobs of the program itself that pack: the example set through
// a JSON job and a folder job, the log, the packet's name, the user's
// settings file untouched.
#include "tests/app/jobs_e2e_fixture.h"

#include <set>

#include "app/chipcontrols.h"
#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/packetread.h"
#include "operators/tirn2packoper.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

TEST_F(JobsEndToEnd, JsonJobPacksAndLogs) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const fs::path job = WriteJob(set, "6093C", "MP", out);
  const Outcome run = Run({job.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");  // everything went to the log
  const std::string text = ReadText(log());
  EXPECT_EQ(text.rfind("Tessaly Ini", 0), 0u) << text;
  EXPECT_TRUE(EndsWith(text, "Pack done!Pack done!\r\n")) << text;
  EXPECT_FALSE(Packet(out).empty());
  EXPECT_TRUE(fs::exists(work() / "PacketInfo.txt"));
}

// The example sets for benchmarks, shaped like a real build: several images
// of different sizes whose payloads together fit the chip's largest flash,
// which their layout states, and the folder job packs each. A size the
// chip's flash cannot hold is refused before anything is written.
TEST_F(JobsEndToEnd, SizedExampleSetsFitTheirChipAndPack) {
  const std::string script = ShellQuote(TESSALY_SOURCE_DIR "/scripts/make_example_set.py");
  const struct {
    const char* chip;
    int32_t code;
    int mib;
  } fitting[] = {{"6093C", 0x6093C, 16}, {"6093D", 0x6093D, 30}, {"6093D", 0x6093D, 1}};
  for (const auto& c : fitting) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.mib) + " MiB");
    const fs::path set = dir / (std::string(c.chip) + "-" + std::to_string(c.mib));
    ASSERT_EQ(RunCommand("python3 " + script + " --chip " + c.chip + " --size " + std::to_string(c.mib) + " " +
                         ShellQuote(set.string()) + " && echo ok"),
              "ok\n");
    const uint64_t flash = LargestFlashBytes(c.code);
    EXPECT_EQ(ReadIniString(set / kLayout, "Property", "FLASH_SIZE", ""), std::to_string(flash / 1024));
    uint64_t payloads = 0;
    std::set<uint32_t> sizes;
    for (const auto& entry : fs::directory_iterator(set)) {
      if (entry.path().filename() == kLayout) continue;
      const std::vector<uint8_t> bytes = ReadAll(entry.path());
      ASSERT_GE(bytes.size(), kImageHeaderSize) << entry.path();
      const std::optional<uint32_t> payload = ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(bytes.data(), kImageHeaderSize));
      ASSERT_TRUE(payload) << entry.path();
      payloads += *payload;
      sizes.insert(*payload);
    }
    EXPECT_GE(sizes.size(), 5u) << "several images of different sizes";
    EXPECT_LE(payloads, static_cast<uint64_t>(c.mib) << 20);
    EXPECT_GT(payloads, (static_cast<uint64_t>(c.mib) << 20) * 9 / 10);
    EXPECT_LE(payloads, flash);
    const Outcome run = Run({c.chip, "mp", set.string(), (dir / "out").string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }

  const struct {
    const char* chip;
    int mib;
  } refused[] = {{"6093C", 17}, {"6093D", 33}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.mib) + " MiB");
    const fs::path set = dir / "too-large";
    const std::string said = RunCommand("python3 " + script + " --chip " + c.chip + " --size " +
                                        std::to_string(c.mib) + " " + ShellQuote(set.string()) +
                                        " 2>&1; echo status $?");
    EXPECT_NE(said.find("a set of " + std::to_string(c.mib) + " MiB does not fit chip " + c.chip), std::string::npos)
        << said;
    EXPECT_TRUE(EndsWith(said, "status 2\n")) << said;
    EXPECT_FALSE(fs::exists(set));
  }
}

TEST_F(JobsEndToEnd, FolderJobPacksTheExampleSet) {
  const fs::path set = ExampleSet("in");
  for (const char* mode : {"mp", "MP"}) {
    SCOPED_TRACE(mode);
    const fs::path out = dir / (std::string("out-") + mode);
    const Outcome run = Run({"6093C", mode, set.string(), out.string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Tessaly Ini\r\n"), std::string::npos) << run.out;
    EXPECT_TRUE(EndsWith(run.out, "Pack done!")) << run.out;
    EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
    EXPECT_FALSE(Packet(out / "mp").empty());
  }
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(JobsEndToEnd, FolderJobDoesNotDependOnTheListingOrder) {
  const fs::path a = ExampleSet("a");
  const fs::path b = ExampleSet("b", /*reverse=*/true);
  ASSERT_EQ(Run({"6093c", "mp", a.string(), (dir / "out-a").string()}).status, 0);
  ASSERT_EQ(Run({"6093c", "mp", b.string(), (dir / "out-b").string()}).status, 0);
  const fs::path first = Packet(dir / "out-a" / "mp");
  const fs::path second = Packet(dir / "out-b" / "mp");
  ASSERT_FALSE(first.empty());
  // The packet carries file names, not folders: the same name is the same bytes.
  EXPECT_EQ(first.filename(), second.filename());
  EXPECT_EQ(ReadAll(first), ReadAll(second));
}

TEST_F(JobsEndToEnd, JobsLeaveTheUsersSettingsFileAlone) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  // A user's settings with the user-data dialog's rows and another chip.
  const std::string settings =
      "[PackFile]\r\nPACK_IC_TYPE=395581\r\nIDC_CHECK_USER_DATA=1\r\n"
      "[FileSelect]\r\nUserDataPath0=" + (set / kLayout).string() + "\r\nUserDataAddr0=0x900000\r\n";
  dir.WriteText("work/PackSetting.ini", settings);
  EXPECT_EQ(Run({WriteJob(set, "6093C", "MP", out).string()}).status, 0);
  EXPECT_EQ(Run({"6093C", "mp", set.string(), (dir / "out-folder").string()}).status, 0);
  EXPECT_EQ(ReadText(work() / "PackSetting.ini"), settings);
  EXPECT_FALSE(fs::exists(work() / "Tools"));
}

}  // namespace
}  // namespace tessaly::test

namespace tessaly::test {
namespace {

// "OTA COMPRESS" is OTA with Compress: the packet's APP image is stored
// compressed, and it still holds every image of the set.
TEST_F(JobsEndToEnd, OtaCompressJobStoresTheAppImageCompressed) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  // An OTA packet carries no configuration file.
  const fs::path job = WriteJob(set, "6093C", "OTA COMPRESS", out);
  std::string text = ReadText(job);
  const size_t config = text.find("\n\t\t\"System Config File\"");
  ASSERT_NE(config, std::string::npos);
  text.erase(config, text.find(',', config) + 1 - config);
  dir.WriteText("job.json", text);
  const Outcome run = Run({job.string()});
  ASSERT_EQ(run.status, 0) << ReadText(log());
  const auto bytes = ReadWholeFile(Packet(out));
  ASSERT_TRUE(bytes.has_value());
  PacketView view;
  ASSERT_EQ(ReadImagePacket(*bytes, PacketIndicatorLen(0x6093C), ExpectedPacketChipByte(0x6093C), view),
            PacketReadResult::kOk);
  const CTirn2PackOper oper;
  const int32_t appSlot = oper.fileTypeMap.at("Bank0 APP Image").slot;
  EXPECT_EQ(view.slots.size(), ExampleImages(set).size() - 1);
  bool sawApp = false;
  for (const PacketSlotView& slot : view.slots) {
    ASSERT_GE(slot.stored.size(), 512u);
    if (slot.slot != appSlot) continue;
    sawApp = true;
    EXPECT_TRUE(IsCompressedImage(slot.stored.subspan(512)));
  }
  EXPECT_TRUE(sawApp);
}

}  // namespace
}  // namespace tessaly::test
