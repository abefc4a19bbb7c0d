// Command-line jobs of the program itself in the CFU pack mode: chips
// 0x6093E and 0x6093F write their CFU pairs (checked by the independent CFU
// reader, tests/support/cfu_oracle.py), and a CFU writer that fails makes a
// failed pack and a failed job.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>

#include <unistd.h>

#include "tests/app/cfu_job_fixture.h"
#include "tests/support/oracle.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The Tirn3 and Tirn3Plus rows these jobs use. Both chips read the APP
// image's version as bit fields (1_2_3_4 here) and the OTA headers' bytes
// reversed.
const CfuInput kOta0{"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 0x2790, 40, 2, "BANK0_OTA_HDR", 0x00802000};
const CfuInput kApp0{"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 3000, 5, "BANK0_APP", 0x00810000};
const CfuInput kData0{"Bank0 APP Data1 File", 0x0901, {5, 6, 7, 8}, 0x2795, 105, 6, "BANK0_APP_DATA1", 0x00818000};
const CfuInput kUpper0{"Bank0 Upperstack Image", 0x0A00, {7, 7, 7, 7}, 0x279A, 104, 12, "BANK0_UPPERSTACK",
                       0x0081C000};
const CfuInput kOta1{"Bank1 OTA Header File", 0x0800, {8, 7, 6, 5}, 0x2790, 40, 18, "BANK1_OTA_HDR", 0x00842000};
const CfuInput kApp1{"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0x2793, 500, 21, "BANK1_APP", 0x00850000};
const CfuInput kApp1NoImageType{"Bank1 APP Image", 0x0300, {0x22, 0x30, 0, 0x20}, 0, 500, 21, "BANK1_APP", 0x00850000};
const CfuInput kApp1SameVersion{"Bank1 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 500, 21, "BANK1_APP",
                                0x00850000};

class CfuJobs : public CfuJobFixture {
 protected:
  // Runs a CFU job in fresh in/ and out/ folders (out/ holding the file
  // "blocker"), its output in out/ or, with `outputUnderAFile`, below
  // that file. Returns the log; `images` receives the manifest's list.
  std::string RunCfuJob(const char* chip, const std::vector<CfuInput>& inputs, bool outputUnderAFile,
                        std::string& images, int& status) const {
    fs::remove_all(out());
    fs::remove_all(dir / "in");
    fs::remove(work() / "PacketInfo.txt");
    const fs::path blocker = dir.WriteText("out/blocker", "a file");
    const fs::path job = WriteCfuJob(chip, inputs, outputUnderAFile ? blocker / "cfu" : out(), images);
    status = Run({job.string()}).status;
    return ReadText(log());
  }

  fs::path out() const { return dir / "out"; }
  // The names in out/ but "blocker", sorted.
  std::vector<std::string> Outputs() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(out())) {
      if (entry.path().filename() != "blocker") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string RunCfuOracle(const std::string& manifest) const {
    return RunOracle(dir, "cfu_oracle.py", manifest);
  }
};

TEST_F(CfuJobs, JobsWriteTheCfuPairs) {
  const std::string tirn3Plus = ", \"h0\": 2, \"h1\": 18, \"bank0End\": 17, \"cfu\": {\"2\": [\"Bank0_OTA_Header_File\", 0], "
                                "\"18\": [\"Bank0_OTA_Header_File\", 0], \"5\": [\"Bank0_App\", 1], "
                                "\"21\": [\"Bank0_App\", 1], \"6\": [\"Bank0_App_Data1\", 6]}";
  const struct {
    const char* label;
    const char* chip;
    std::vector<CfuInput> images;
    std::string scheme;  // the manifest's scheme keys
    std::vector<std::string> files;
  } cases[] = {
      {"0x6093E: one pair",
       "6093E",
       {kApp0, kData0, kUpper0},
       "\"scheme\": \"one-pair\", \"ranking\": {\"rows\": [[10131, 0], [10138, 1]], \"other\": 2}",
       {"ImgPacketFile.offer.bin", "ImgPacketFile.payload.bin"}},
      {"0x6093F: one pair per image",
       "6093H",
       {kApp0, kData0, kApp1},
       "\"scheme\": \"tirn3plus\", \"bank1Selected\": false" + tirn3Plus,
       {"v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin", "v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin",
        "v2_2_3_4_ImgPacketFile_Bank0_App.offer.bin", "v2_2_3_4_ImgPacketFile_Bank0_App.payload.bin",
        "v5_6_7_8_ImgPacketFile_Bank0_App_Data1.offer.bin", "v5_6_7_8_ImgPacketFile_Bank0_App_Data1.payload.bin"}},
      {"0x6093F: one pair per bank",
       "6093H",
       {kOta0, kApp0, kOta1, kApp1},
       "\"scheme\": \"tirn3plus\", \"bank1Selected\": true" + tirn3Plus,
       {"v1_2_3_4_ImgPacketFile_Bank0.offer.bin", "v1_2_3_4_ImgPacketFile_Bank0.payload.bin",
        "v5_6_7_8_ImgPacketFile_Bank1.offer.bin", "v5_6_7_8_ImgPacketFile_Bank1.payload.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string images;
    int status = -1;
    const std::string log = RunCfuJob(c.chip, c.images, false, images, status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Image packet has been created.\r\n"), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, "Pack done!Pack done!\r\n")) << log;
    EXPECT_EQ(Outputs(), c.files);  // the CFU files and no packet
    EXPECT_TRUE(fs::exists(work() / "PacketInfo.txt"));
    const std::string manifest = "{" + c.scheme + ", \"folder\": " + Json(out().string()) +
                                 ", \"name\": \"ImgPacketFile\", \"patchBinIds\": [512, 768, 1792], "
                                 "\"headerBinId\": 2048, \"images\": " + images + "}";
    EXPECT_EQ(RunCfuOracle(manifest), "OK\n");
  }
}

TEST_F(CfuJobs, AFailingWriterFailsThePackAndTheJob) {
  const struct {
    const char* label;
    const char* chip;
    std::vector<CfuInput> images;
    bool outputUnderAFile;
    std::string cause;  // the line under the message, "<out>" for the output folder
  } cases[] = {
      // Bank-0 and bank-1 APP images share the CFU name: equal versions
      // would give both pairs one name (-8).
      {"0x6093F: two pairs of one name", "6093H", {kApp0, kApp1SameVersion}, false,
       "two CFU files would both be named v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin (image slots 5 and 21 carry "
       "the same version); nothing was written\r\n"},
      // A folder below a regular file cannot be made, as root too (-1).
      {"0x6093E: no payload file can be created", "6093E", {kApp0, kUpper0}, true,
       "no file can be created in <out>/blocker/cfu: Not a directory\r\nthe run stopped before it wrote any file\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string images;
    int status = -1;
    const std::string log = RunCfuJob(c.chip, c.images, c.outputUnderAFile, images, status);
    EXPECT_EQ(status, 245) << log;
    std::string cause = c.cause;
    if (const size_t at = cause.find("<out>"); at != std::string::npos) cause.replace(at, 5, out().string());
    EXPECT_NE(log.find("WritePayloadFiles error!\r\n" + cause), std::string::npos) << log;
    EXPECT_EQ(log.find("Image packet has been created."), std::string::npos) << log;
    EXPECT_TRUE(EndsWith(log, "Pack fail!\r\n")) << log;
    EXPECT_TRUE(Outputs().empty());
    EXPECT_FALSE(fs::exists(work() / "PacketInfo.txt"));
  }
}

// A run that stops at an image without its image type record (-7) keeps
// the pairs of the images before it, and says which files it left.
TEST_F(CfuJobs, ARunThatStopsPartWayNamesTheFilesItLeft) {
  std::string images;
  int status = -1;
  const std::string log = RunCfuJob("6093H", {kApp0, kApp1NoImageType}, false, images, status);
  EXPECT_EQ(status, 245) << log;
  const std::string left = (out() / "v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin").string() + ", " +
                           (out() / "v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin").string();
  EXPECT_NE(log.find("WritePayloadFiles error!\r\nBank1 APP Image (BANK1_APP-"), std::string::npos) << log;
  EXPECT_NE(log.find(".bin) has no image type record (TLV 18)\r\nthe run stopped part way; it left " + left + "\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin",
                                                 "v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin"}));
}

// The files of a folder, names and bytes; empty when there is no folder.
std::map<std::string, std::vector<uint8_t>> FolderAsItIs(const fs::path& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) files[entry.path().filename().string()] = ReadAll(entry.path());
  return files;
}

// With nothing to pack, the one-pair writer (0x6093E) would replace the
// payload of an earlier run with an empty one and leave that run's offer
// announcing it: the run fails instead, and the output folder (and the
// packet record) stay exactly as the good run left them.
TEST_F(CfuJobs, ARunWithNothingToPackFailsAndTouchesNothing) {
  const std::string nothing = "WritePayloadFiles error!\r\nno image was packed: no row holds an image file\r\n";
  const struct {
    const char* label;
    bool folderJob;
    // Changes the inputs of the good run; returns the arguments of the run that must fail.
    std::function<std::vector<std::string>()> spoil;
  } cases[] = {
      {"a folder job whose every input is refused", true,
       [&] {
         // The names stay, the contents no longer match the MD5 in them.
         int flipped = 0;
         for (const auto& entry : fs::directory_iterator(dir / "in")) {
           if (entry.path().extension() != ".bin") continue;
           std::vector<uint8_t> bytes = ReadAll(entry.path());
           bytes.back() ^= 0xFF;
           dir.Write(fs::relative(entry.path(), dir.path()).string(), bytes);
           ++flipped;
         }
         EXPECT_EQ(flipped, 3);
         return std::vector<std::string>{"6093E", "cfu", (dir / "in").string(), out().string()};
       }},
      {"a folder job over a folder that holds only the flash map", true,
       [&] {
         for (const auto& entry : fs::directory_iterator(dir / "in"))
           if (entry.path().filename() != kLayout) fs::remove(entry.path());
         return std::vector<std::string>{"6093E", "cfu", (dir / "in").string(), out().string()};
       }},
      {"a JSON job with no images", false,
       [&] {
         std::string images;
         return std::vector<std::string>{WriteCfuJob("6093E", {}, out(), images).string()};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The good run first, of the same kind.
    std::string images;
    int status = -1;
    RunCfuJob("6093E", {kApp0, kData0, kUpper0}, false, images, status);
    const fs::path folder = c.folderJob ? out() / "cfu" : out();
    if (c.folderJob) {
      ASSERT_EQ(Run({"6093E", "cfu", (dir / "in").string(), out().string()}).status, 0);
    } else {
      ASSERT_EQ(status, 0) << ReadText(log());
    }
    const auto before = FolderAsItIs(folder);
    ASSERT_EQ(before.count("ImgPacketFile.payload.bin"), 1u);
    ASSERT_EQ(before.count("ImgPacketFile.offer.bin"), 1u);
    const std::string record = ReadText(work() / "PacketInfo.txt");

    const std::vector<std::string> args = c.spoil();
    const Outcome run = Run(args);
    const std::string output = c.folderJob ? run.out : ReadText(log());
    EXPECT_EQ(run.status, 245) << output;
    EXPECT_NE(output.find(nothing), std::string::npos) << output;
    EXPECT_EQ(output.find("Pack done!"), std::string::npos) << output;
    EXPECT_EQ(FolderAsItIs(folder), before);
    EXPECT_EQ(ReadText(work() / "PacketInfo.txt"), record);

    // Into a folder that is not there, nothing is made either.
    if (c.folderJob) {
      const fs::path fresh = dir / "fresh";
      std::vector<std::string> again = args;
      again.back() = fresh.string();
      EXPECT_EQ(Run(again).status, 245);
      EXPECT_FALSE(fs::exists(fresh));
    }
  }
}

// A CFU commit that stops at one of its renames (a folder made at that
// file's name after the commit's checks, as another process could) names
// every file it left: the earlier run's offer it removed and the files it
// had named, in a folder job and a JSON job, and for a run stopped by an
// image without its image type record as well. The record is not written.
TEST_F(CfuJobs, ACommitThatStopsPartWayNamesTheFilesItLeft) {
  const struct {
    const char* label;
    bool folderJob;
    const char* chip;
    std::vector<CfuInput> images;
    uint64_t folderAt;
    std::string cause;  // under the message; <out> the output folder
    std::vector<std::string> after;  // the folder's files afterwards
  } cases[] = {
      {"folder job: the offer", true, "6093E", {kApp0, kData0, kUpper0}, 2,
       "the file cannot be named <out>/ImgPacketFile.offer.bin: Is a directory\r\nthe run stopped part way; it left "
       "<out>/ImgPacketFile.payload.bin and removed <out>/ImgPacketFile.offer.bin\r\n",
       {"ImgPacketFile.payload.bin"}},
      {"JSON job: the offer", false, "6093E", {kApp0, kData0, kUpper0}, 2,
       "the file cannot be named <out>/ImgPacketFile.offer.bin: Is a directory\r\nthe run stopped part way; it left "
       "<out>/ImgPacketFile.payload.bin and removed <out>/ImgPacketFile.offer.bin\r\n",
       {"ImgPacketFile.payload.bin"}},
      // The first pair's offer, removed and named again, is among those it left.
      {"JSON job stopped by an image: the second pair's offer", false, "6093H", {kApp0, kData0, kApp1NoImageType},
       4,
       ".bin) has no image type record (TLV 18)\r\nthe file cannot be named "
       "<out>/v5_6_7_8_ImgPacketFile_Bank0_App_Data1.offer.bin: Is a directory\r\nthe run stopped part way; it "
       "left <out>/v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin, <out>/v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin, "
       "<out>/v5_6_7_8_ImgPacketFile_Bank0_App_Data1.payload.bin and removed "
       "<out>/v5_6_7_8_ImgPacketFile_Bank0_App_Data1.offer.bin\r\n",
       {"v1_2_3_4_ImgPacketFile_Bank0_App.offer.bin", "v1_2_3_4_ImgPacketFile_Bank0_App.payload.bin",
        "v5_6_7_8_ImgPacketFile_Bank0_App_Data1.payload.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The good run first, into the same folder: its offers are removed.
    std::string images;
    int status = -1;
    const std::vector<CfuInput> good(c.images.begin(), c.images.end() - (c.chip == std::string("6093H") ? 1 : 0));
    RunCfuJob(c.chip, good, false, images, status);
    ASSERT_EQ(status, 0) << ReadText(log());
    std::vector<std::string> args{(dir / "job.json").string()};
    fs::path folder = out();
    if (c.folderJob) {
      args = {c.chip, "cfu", (dir / "in").string(), out().string()};
      folder = out() / "cfu";
      ASSERT_EQ(Run(args).status, 0);
    } else if (c.chip == std::string("6093H")) {
      WriteCfuJob(c.chip, c.images, out(), images);
    }
    const std::string record = ReadText(work() / "PacketInfo.txt");
    const Outcome run = Run(args, {"MPTESSALY_TEST_FOLDER_AT_COMMIT=" + std::to_string(c.folderAt)});
    const std::string output = c.folderJob ? run.out : ReadText(log());
    EXPECT_EQ(run.status, 245) << output;
    std::string cause = c.cause;
    for (size_t at = cause.find("<out>"); at != std::string::npos; at = cause.find("<out>", at))
      cause.replace(at, 5, folder.string());
    EXPECT_NE(output.find(cause), std::string::npos) << output;
    EXPECT_NE(output.find("WritePayloadFiles error!\r\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Pack done!"), std::string::npos) << output;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().filename() != "blocker") files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.after);
    EXPECT_EQ(ReadText(work() / "PacketInfo.txt"), record);
  }
}

// A CFU file's name holds the job's name and an image's version: one
// longer than its folder takes fails the run before any file takes its
// name, with the name and the limit, and the folder of an earlier run and
// the record stay as they were.
TEST_F(CfuJobs, ANameTooLongForItsFolderLeavesTheFolderAsItWas) {
  const long nameMax = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(nameMax, 0);
  const struct {
    const char* label;
    const char* chip;
    std::vector<CfuInput> images;
    std::string stem;  // the file name of the refused name, less its name part
    std::string end;
  } cases[] = {
      {"one pair: the payload", "6093E", {kApp0, kData0, kUpper0}, "", ".payload.bin"},
      {"one pair per image: the first payload", "6093H", {kApp0, kData0}, "v1_2_3_4_", "_Bank0_App.payload.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string images;
    int status = -1;
    RunCfuJob(c.chip, c.images, false, images, status);
    ASSERT_EQ(status, 0) << ReadText(log());
    const auto before = FolderAsItIs(out());
    const std::string record = ReadText(work() / "PacketInfo.txt");
    // A name one byte longer than the folder takes.
    const std::string name(static_cast<size_t>(nameMax) + 1 - c.stem.size() - c.end.size(), 'n');
    const fs::path job = WriteCfuJob(c.chip, c.images, out(), images);
    std::string text = ReadText(job);
    const std::string path = "{\"Path\": " + Json(out().string()) + "}";
    ASSERT_NE(text.find(path), std::string::npos);
    text.replace(text.find(path), path.size(), "{\"Path\": " + Json(out().string()) + ", \"Name\": \"" + name + "\"}");
    dir.WriteText("job.json", text);
    const Outcome run = Run({job.string()});
    const std::string output = ReadText(log());
    EXPECT_EQ(run.status, 245) << output;
    EXPECT_NE(output.find("WritePayloadFiles error!\r\n" + (out() / (c.stem + name + c.end)).string() +
                          " cannot be named: its name is " + std::to_string(nameMax + 1) + " bytes, more than the " +
                          std::to_string(nameMax) + " bytes (NAME_MAX) a name in its folder may have\r\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(EndsWith(output, "Pack fail!\r\n")) << output;
    EXPECT_EQ(FolderAsItIs(out()), before);
    EXPECT_EQ(ReadText(work() / "PacketInfo.txt"), record);
  }
}

// A CFU run killed at a random moment, twenty times, now into an empty
// folder, now over the files of an earlier run: every file there is whole
// (the bytes a whole run writes under that name), and no offer is without
// its payload.
TEST_F(CfuJobs, KilledRunsLeaveNoOfferWithoutItsWholePayload) {
  std::string images;
  int status = -1;
  const auto started = std::chrono::steady_clock::now();
  RunCfuJob("6093H", {kOta0, kApp0, kOta1, kApp1}, false, images, status);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(status, 0);
  std::map<std::string, std::vector<uint8_t>> written;
  for (const std::string& name : Outputs()) written[name] = ReadAll(out() / name);
  ASSERT_EQ(written.size(), 4u);
  const fs::path job = dir / "job.json";

  std::mt19937 random(1214);
  std::uniform_int_distribution<int64_t> moment(0, whole.count());
  for (int kill = 0; kill < 20; ++kill) {
    if (kill % 2 == 0) {
      for (const std::string& name : Outputs()) fs::remove(out() / name);
    }
    const auto delay = std::chrono::microseconds(moment(random));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    RunKilledAfter({job.string()}, delay);
    for (const std::string& name : Outputs()) {
      if (name.rfind(".part-", 0) == 0) continue;  // a temporary of the killed run
      ASSERT_TRUE(written.count(name)) << name;
      EXPECT_EQ(ReadAll(out() / name), written[name]) << name;
      const size_t offer = name.rfind(".offer.bin");
      if (offer != std::string::npos) {
        EXPECT_TRUE(fs::exists(out() / (name.substr(0, offer) + ".payload.bin"))) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tessaly::test
