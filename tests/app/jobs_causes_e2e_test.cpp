// Command-line jobs that fail say why: the message keeps its first line and
// gains a second one that names the file or value and the cause; a folder
// job names each file it placed in no row; box texts end their line.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/app/cfu_job_fixture.h"
#include "tests/app/jobs_e2e_fixture.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/imagebuilder.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class CausesEndToEnd : public CfuJobFixture {
 protected:
  fs::path out() const { return dir / "out"; }
};

struct CauseCase {
  const char* what;
  std::string mode;
  std::function<void(const fs::path& set, fs::path& output, std::string& extra)> setUp;
  std::string firstLine;  // the message as it was
  std::string cause;      // the line that follows it, "<out>" for the output folder
  bool fileSizeLimit = false;
  std::string outputName{};
};

TEST_F(CausesEndToEnd, EveryFailingJobSaysWhyOnTheLineAfterItsMessage) {
  const fs::path set = ExampleSet("in");
  std::vector<CauseCase> cases = {
      {"output folder missing", "MP",
       [&](const fs::path&, fs::path& output, std::string&) { output = out() / "missing"; },
       "WritePacket error!\r\n", "no file can be created in <out>/missing: No such file or directory\r\n"},
      {"disk full (a file size limit)", "MP", nullptr, "WritePacket error!\r\n",
       "writing into <out> failed: File too large\r\n", true},
      {"packet name too long", "MP",
       nullptr, "WritePacket error!\r\n", "the file cannot be named <out>/" + std::string(240, 'n') + "-", false, std::string(240, 'n')},
  };
  if (::geteuid() != 0) {
    // Root writes into a folder without write permission: there the row
    // would test nothing.
    cases.push_back({"read-only output folder", "MP",
                     [&](const fs::path&, fs::path& output, std::string&) {
                       fs::create_directories(out() / "ro");
                       ::chmod((out() / "ro").c_str(), 0555);
                       output = out() / "ro";
                     },
                     "WritePacket error!\r\n", "no file can be created in <out>/ro: Permission denied\r\n"});
  }
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (fs::exists(out() / "ro")) ::chmod((out() / "ro").c_str(), 0755);
    fs::remove_all(out());
    fs::create_directories(out());
    fs::path output = out();
    std::string extra;
    if (c.setUp) c.setUp(set, output, extra);
    fs::path job = WriteJob(set, "6093C", c.mode, output, extra);
    if (!c.outputName.empty()) {
      std::string text = ReadText(job);
      const std::string path = "{\"Path\": " + Json(output.string());
      text.replace(text.find(path), path.size(), path + ", \"Name\": " + Json(c.outputName));
      job = dir.WriteText("job.json", text);
    }
    Outcome run;
    if (c.fileSizeLimit) {
      // The child inherits the limit: its packet cannot be written whole.
      FileSizeLimit limit(8 * 1024);
      ASSERT_TRUE(limit.ok());
      run = Run({job.string()});
    } else {
      run = Run({job.string()});
    }
    // A JSON job's log is its log file.
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged;
    std::string cause = c.cause;
    if (const size_t at = cause.find("<out>"); at != std::string::npos) cause.replace(at, 5, out().string());
    EXPECT_NE(logged.find(c.firstLine + cause), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "\r\nPack fail!\r\n")) << logged;
  }
  if (fs::exists(out() / "ro")) ::chmod((out() / "ro").c_str(), 0755);
}

TEST_F(CausesEndToEnd, AnUnknownChipNamesTheChipText) {
  const fs::path set = ExampleSet("in");
  for (const std::string chip : {"ZVQ6093C", ""}) {
    SCOPED_TRACE(chip);
    const Outcome run = Run({WriteJob(set, chip, "MP", out()).string()});
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 243) << logged;
    EXPECT_NE(logged.find("Tessaly has no right to build setting files, please restart it with higher permission "
                           "!\r\nthe chip type \"" + chip + "\" names no chip this program can pack for\r\n"),
              std::string::npos)
        << logged;
  }
}

TEST_F(CausesEndToEnd, AFolderJobNamesEachFileItPlacedInNoRow) {
  const fs::path set = ExampleSet("in");
  // Another chip's image (the chip byte of a later generation), a file
  // whose name promises another MD5, and an image of a kind with no row.
  const std::vector<uint8_t> payload = PlainPayload(600, 5, 12);
  const fs::path other = ImageBuilder().BinId(0x0300).Payload(payload).WriteTo(dir, "in/other_chip", true);
  const std::vector<uint8_t> bytes = ImageBuilder().BinId(0x0300).CodePayload(700, 9).Bytes();
  const fs::path stale = WriteNamedImage(dir, "in/bank0_app_stale", bytes, ImageNaming::kWrongMd5);
  const Outcome run = Run({"6093C", "mp", set.string(), (dir / "result").string()});
  const auto skipLine = [&](const fs::path& file) {
    const std::string start = "\"" + file.string() + "\": placed in no row: ";
    const size_t at = run.out.find(start);
    if (at == std::string::npos) return std::string();
    return run.out.substr(at + start.size(), run.out.find("\r\n", at) - at - start.size());
  };
  EXPECT_FALSE(skipLine(other).empty()) << run.out;
  EXPECT_EQ(skipLine(stale), "the MD5 in its name does not match its contents") << run.out;
  // Each file is named once, and the stale one stops nothing else.
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = run.out.find(text); at != std::string::npos; at = run.out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"" + stale.string() + "\": placed in no row"), 1u) << run.out;
  EXPECT_EQ(count("Written: "), 1u) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  // The example set's own files are all placed.
  for (const auto& [type, path] : ExampleImages(set)) EXPECT_EQ(skipLine(path), "") << type;
}

TEST_F(CausesEndToEnd, AFolderJobUnderAFileSizeLimitFailsLikeAFullDisk) {
  const fs::path set = ExampleSet("in", false, 1);
  Outcome run;
  {
    // As `ulimit -f 50` in a shell: the program starts with SIGXFSZ at its
    // default (the fixture resets it), which would end it at the limit.
    FileSizeLimit limit(50 * 1024);
    ASSERT_TRUE(limit.ok());
    run = Run({"6093C", "mp", set.string(), out().string()});
  }
  EXPECT_EQ(run.status, 245) << run.out;
  EXPECT_NE(run.out.find("WritePacket error!\r\nwriting into " + (out() / "mp").string() + " failed: File too large\r\n"),
            std::string::npos)
      << run.out;
  // Nothing is left behind: no packet, no temporary file, no record.
  EXPECT_TRUE(fs::is_empty(out() / "mp"));
  EXPECT_FALSE(fs::exists(work() / "PacketInfo.txt"));
  EXPECT_EQ(run.out.find("Image packet has been created."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tessaly::test
