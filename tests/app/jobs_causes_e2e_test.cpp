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
       nullptr, "WritePacket error!\r\n", "<out>/" + std::string(240, 'n') + "-<MD5>.bin cannot be named: its name is 277 bytes, more than the 255 bytes "
       "(NAME_MAX) a name in its folder may have\r\n", false, std::string(240, 'n')},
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

// An image whose name is no UTF-8 cannot travel in a packet: its file check
// refuses it, naming those bytes, before anything is packed; the pack used
// to stop at its load with no cause.
TEST_F(CausesEndToEnd, AnImageNamedInNoUtf8IsRefusedByItsCheckWithTheBytes) {
  const fs::path set = ExampleSet("in");
  fs::path app;
  for (const auto& [type, path] : ExampleImages(set))
    if (type == "Bank0 APP Image") app = path;
  ASSERT_FALSE(app.empty());
  const std::string name = app.filename().string();
  const size_t dash = name.find('-');
  const struct {
    std::string bytes;  // put into the file's name before its MD5
    std::string inPath;  // how the path prints them
    std::string named;   // how the cause names them
  } cases[] = {
      {"\x85", "\\x85", "the byte \\x85"},  // a lone C1 byte is escaped in the path too
      {"\xff\xfe", "\xff\xfe", "the bytes \\xff\\xfe"},
      {"\xc0\xaf", "\xc0\xaf", "the bytes \\xc0\\xaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const std::string odd = name.substr(0, dash) + c.bytes + name.substr(dash);
    const std::string shownOdd = name.substr(0, dash) + c.inPath + name.substr(dash);
    const std::string cause =
        "its name is not valid UTF-8 (" + c.named + "), and a packet carries names as UTF-16\r\n";

    // A JSON job names the file for its row: the row's check says why.
    fs::remove_all(dir / "odd");
    fs::create_directories(dir / "odd");
    fs::copy_file(app, dir / "odd" / odd);
    fs::remove_all(out());
    fs::create_directories(out());
    const Outcome json = Run({WriteJob(set, "6093C", "MP", out(), "", dir / "odd" / odd).string()});
    const std::string logged = ReadText(log());
    EXPECT_EQ(json.status, 245) << logged;
    EXPECT_NE(logged.find("Bank0 APP Image: File Name format error! \r\n" + (dir / "odd" / shownOdd).string() + ": " +
                          cause),
              std::string::npos)
        << logged;
    EXPECT_TRUE(EndsWith(logged, "Bank0 APP Image: Setting is not correct!\r\nPack fail!\r\n")) << logged;

    // A folder job places the file in no row, and says why.
    fs::remove_all(dir / "folder");
    fs::create_directories(dir / "folder");
    for (const auto& entry : fs::directory_iterator(set))
      fs::copy_file(entry.path(), dir / "folder" / (entry.path() == app ? odd : entry.path().filename().string()));
    const Outcome folder = Run({"6093C", "mp", (dir / "folder").string(), out().string()});
    EXPECT_EQ(folder.status, 245) << folder.out;
    EXPECT_NE(folder.out.find("\"" + (dir / "folder" / shownOdd).string() + "\": placed in no row: " + cause),
              std::string::npos)
        << folder.out;
    for (const std::string& output : {logged, folder.out}) EXPECT_EQ(output.find("Load sub bin error!"), std::string::npos);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(out(), ec))
      EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

// A job's values reach its output as names do: escaped, so that no control
// sequence reaches a terminal; a mode that names none says which words it
// must hold and what it was given.
TEST_F(CausesEndToEnd, ValuesFromAJobArePrintedAsNamesAre) {
  const fs::path set = ExampleSet("in");
  fs::path app;
  for (const auto& [type, path] : ExampleImages(set))
    if (type == "Bank0 APP Image") app = path;
  // A JSON job whose chip type and pack mode are the JSON texts given, as
  // written (escapes and raw bytes alike).
  int jobs = 0;
  const auto job = [&](const std::string& icType, const std::string& packMode, const std::string& extra = "") {
    std::string text = ReadText(WriteJob(set, "@chip@", "@mode@", out(), extra));
    text.replace(text.find("\"@chip@\""), 8, icType);
    text.replace(text.find("\"@mode@\""), 8, packMode);
    return std::vector<std::string>{dir.WriteText("job" + std::to_string(++jobs) + ".json", text).string()};
  };
  const auto folderJob = [&](const std::string& chip, const std::string& mode) {
    return std::vector<std::string>{chip, mode, set.string(), out().string()};
  };
  const std::string words = "the words MP, OTA or CFU (in capitals, optionally with RAW or COMPRESS)\r\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string lines;  // what the output holds
  } cases[] = {
      {"chip type with a control sequence", job("\"\\u001b[2J6093C\x80\"", "\"MP\""), 243,
       "!\r\nthe chip type \"\\x1b[2J6093C\\x80\" names no chip this program can pack for\r\n"},
      {"folder job's chip", folderJob("\x1b[2J6093C", "mp"), 243,
       "!\r\nthe chip type \"\\x1b[2J6093C\" names no chip this program can pack for\r\n"},
      {"user-data address", job("\"6093C\"", "\"MP\"", "\t\"User Data\": [{\"Path\": " + Json(app.string()) +
                                                      ", \"Address\": \"0x9\\u001b\x80\"}],\n"),
       245, "user-data entry 1 (" + app.string() + "): its address \"0x9\\x1b\\x80\" is not a hexadecimal number\r\n"},
      {"user-data address without a file", job("\"6093C\"", "\"MP\"", "\t\"User Data\": [{\"Address\": \"0x9\\u001b\x80\"}],\n"),
       245, "user-data entry 1 has the address 0x9\\x1b\\x80 but no file\r\n"},
      {"lower-case mode", job("\"6093C\"", "\"mp raw\""), 242,
       "pack mode error!\r\nthe \"Pack Mode\" \"mp raw\" holds none of " + words},
      {"mode with a control sequence", job("\"6093C\"", "\"\\u001b[2JMP\x80\""), 242,
       "pack mode error!\r\nthe \"Pack Mode\" \"\\x1b[2JMP\\x80\" holds none of " + words},
      {"no mode", job("\"6093C\"", "\"\""), 242,
       "pack mode error!\r\nthe job gives no \"Pack Mode\": it must hold one of " + words},
      {"folder job's mode", folderJob("6093C", "m\x1b[2Jp"), 242,
       "pack mode error!\r\nthe pack mode \"m\\x1b[2Jp\" is none of mp, ota or cfu (in any case)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::create_directories(out());
    const Outcome run = Run(c.args);
    // A JSON job's output is its log file.
    const std::string output = c.args.size() == 1 ? ReadText(log()) : run.out;
    EXPECT_EQ(run.status, c.status) << output;
    EXPECT_NE(output.find(c.lines), std::string::npos) << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(output.find('\x80'), std::string::npos) << output;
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
  EXPECT_EQ(skipLine(other), "it is an image for 6093E (chip byte 0x0C), not for this chip, 6093C (chip byte 0x05)") << run.out;
  EXPECT_EQ(skipLine(stale), "the MD5 in its name (00000000000000000000000000000000) does not match its contents (" +
                                 Md5Hex(bytes) + ")")
      << run.out;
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

// Refusals that used to say too little, or ran into the next line: each
// names the file or value and why, on a line of its own.
TEST_F(CausesEndToEnd, RefusalsNameWhatAndWhyOnTheirOwnLines) {
  const fs::path set = ExampleSet("set");
  const fs::path record = work() / "PacketInfo.txt";
  // An input folder whose only entry is the layout's name given to `make`.
  const auto layoutAs = [&](const std::string& name, const std::function<void(const fs::path&)>& make) {
    const fs::path in = dir / "layout-case";
    fs::remove_all(in);
    fs::create_directories(in);
    make(in / name);
    return std::vector<std::string>{"6093C", "mp", in.string(), out().string()};
  };
  const auto lackLine = [&](const std::string& name, const std::string& what) {
    return "Error! Lack of flash map file!\r\n" + (dir / "layout-case" / name).string() + what + "\r\n";
  };
  struct Refusal {
    const char* what;
    int status;
    bool jsonJob;  // the output is the job's log
    // Prepares the case; returns the arguments and sets the lines the
    // output must hold.
    std::function<std::vector<std::string>(std::string& lines)> setUp;
  };
  std::vector<Refusal> cases = {
      {"layout is a FIFO", 244, false,
       [&](std::string& lines) {
         lines = lackLine("flash map.ini", " is a FIFO");
         return layoutAs("flash map.ini", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); });
       }},
      {"layout is a device", 244, false,
       [&](std::string& lines) {
         lines = lackLine("Flash Map.ini", " is a device");
         return layoutAs("Flash Map.ini", [](const fs::path& p) { fs::create_symlink("/dev/null", p); });
       }},
      {"layout is a folder", 244, false,
       [&](std::string& lines) {
         lines = lackLine("flash map.ini", " is a folder");
         return layoutAs("flash map.ini", [](const fs::path& p) { fs::create_directory(p); });
       }},
      {"layout is a dangling link", 244, false,
       [&](std::string& lines) {
         lines = lackLine("flash map.ini", " is a link to gone.ini, which does not exist");
         return layoutAs("flash map.ini", [](const fs::path& p) { fs::create_symlink("gone.ini", p); });
       }},
      {"job file is a FIFO", 254, true,
       [&](std::string& lines) {
         const fs::path job = dir / "fifo.json";
         EXPECT_EQ(::mkfifo(job.c_str(), 0644), 0);
         lines = "Load Json File Failed:" + job.string() + " is a FIFO\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"job file is empty", 254, true,
       [&](std::string& lines) {
         const fs::path job = dir.WriteText("empty.json", "");
         lines = "Load Json File Failed:" + job.string() + "\r\nit is empty: no JSON object in it\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"job file is no JSON object", 254, true,
       [&](std::string& lines) {
         const fs::path job = dir.WriteText("list.json", "[1, 2]");
         lines = "Load Json File Failed:" + job.string() + "\r\nit holds a JSON array, not a JSON object\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"job file is no JSON", 254, true,
       [&](std::string& lines) {
         const fs::path job = dir.WriteText("cut.json", "{\"IC Type\": \"6093C\", ");
         lines = "Load Json File Failed:" + job.string() +
                 "\r\nit is not JSON: the parser stopped at offset 20 (line 1, column 21), the last of its 21 "
                 "bytes\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"job file nested deeper than the reader takes", 254, true,
       [&](std::string& lines) {
         const fs::path job = dir.WriteText("deep.json", "{\"Images\": " + std::string(1000, '[') + "]}");
         lines = "Load Json File Failed:" + job.string() +
                 "\r\nit nests arrays and objects deeper than the 1000 levels the reader takes, at offset 1010 "
                 "(line 1, column 1011) of its 1013 bytes\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"job file with too many user-data elements", 254, true,
       [&](std::string& lines) {
         std::string elements = "{}";
         for (int i = 0; i < 1024; ++i) elements += ", {}";
         const fs::path job = dir.WriteText("many.json", "{\"User Data\": [" + elements + "]}");
         lines = "Load Json File Failed:" + job.string() +
                 "\r\n\"User Data\" lists more than 1024 elements\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"user-data path longer than any path, taken by 1023 more elements", 254, true,
       [&](std::string& lines) {
         // Each element without a path of its own takes the one before.
         std::string elements = "{\"Path\": \"" + (dir / std::string(size_t{1} << 20, 'p')).string() +
                                "\", \"Address\": \"0x00900000\"}";
         for (int i = 0; i < 1023; ++i) elements += ", {}";
         const fs::path job = dir.WriteText(
             "long.json", "{\"IC Type\": \"6093C\", \"Pack Mode\": \"MP\", \"User Data\": [" + elements + "]}");
         lines = "Load Json File Failed:" + job.string() + "\r\nthe \"Path\" of \"User Data\" element 1 holds " +
                 std::to_string(dir.path().string().size() + 1 + (size_t{1} << 20)) +
                 " bytes, more than the 4095 any path or value may hold\r\nPack fail!\r\n";
         return std::vector<std::string>{job.string()};
       }},
      {"unknown chip of a folder job", 243, false,
       [&](std::string& lines) {
         lines = "\r\nthe chip type \"ZZ6093C\" names no chip this program can pack for\r\n";
         return std::vector<std::string>{"ZZ6093C", "mp", set.string(), out().string()};
       }},
      {"packet record is a folder", 0, false,
       [&](std::string& lines) {
         fs::create_directory(record);
         lines = "Write PacketInfo.txt failed\r\n" + record.string() + " is a folder\r\n";
         return std::vector<std::string>{"6093C", "mp", set.string(), out().string()};
       }},
      {"CFU folder job whose every file is refused", 245, false,
       [&](std::string& lines) {
         // Images of the chip whose sizes do not match their headers.
         std::string images;
         WriteCfuJob("6012KPE",
                     {{"Bank0 OTA Header File", 0x0800, {4, 3, 2, 1}, 0x2790, 40, 2, "BANK0_OTA_HDR", 0x00802000},
                      {"Bank0 APP Image", 0x0300, {0x21, 0x30, 0, 0x20}, 0x2793, 3000, 5, "BANK0_APP", 0x00810000}},
                     out(), images);
         int n = 0;
         for (const auto& entry : fs::directory_iterator(dir / "in")) {
           if (entry.path().extension() != ".bin") continue;
           std::vector<uint8_t> bytes = ReadAll(entry.path());
           bytes.resize(bytes.size() + 16, 0xA5);
           fs::remove(entry.path());
           dir.Write("in/image" + std::to_string(n++) + ".bin", bytes);
         }
         EXPECT_EQ(n, 2);
         lines = "WritePayloadFiles error!\r\nno image was packed: no row holds an image file\r\n";
         return std::vector<std::string>{"6012KPE", "cfu", (dir / "in").string(), out().string()};
       }},
  };
  if (::geteuid() != 0) {
    // Root may append to a file without write permission.
    cases.push_back({"packet record is read-only", 0, false, [&](std::string& lines) {
                       dir.WriteText("work/PacketInfo.txt", "");
                       ::chmod(record.c_str(), 0444);
                       lines = "Write PacketInfo.txt failed\r\n" + record.string() +
                               " cannot be opened for appending: Permission denied\r\n";
                       return std::vector<std::string>{"6093C", "mp", set.string(), out().string()};
                     }});
  }
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out());
    fs::remove_all(record);
    std::string lines;
    const std::vector<std::string> args = c.setUp(lines);
    const Outcome run = Run(args);
    const std::string output = c.jsonJob ? ReadText(log()) : run.out;
    EXPECT_EQ(run.status, c.status) << output;
    EXPECT_NE(output.find(lines), std::string::npos) << output;
    if (c.status == 0) {
      EXPECT_TRUE(EndsWith(output, "Pack done!")) << output;
      continue;
    }
    // A refusal writes nothing and claims nothing.
    EXPECT_EQ(output.find("Image packet has been created."), std::string::npos) << output;
    EXPECT_EQ(output.find("Pack done!"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(record));
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(out(), ec))
      EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

}  // namespace
}  // namespace tessaly::test
