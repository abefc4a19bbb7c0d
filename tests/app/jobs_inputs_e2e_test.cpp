// Command-line jobs given inputs that must neither hang nor swamp them, and
// job settings checked before anything is written.
#include "tests/app/jobs_e2e_fixture.h"
#include "tests/support/hostileinputs.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Every kind of hostile input with the words its refusal ends in; the
// sparse file starts as the reader's format would.
struct Kind {
  Hostile kind;
  std::string what;
};
std::vector<Kind> Kinds(const std::string& sparseWhat) {
  return {{Hostile::kFifo, " is a FIFO"},
          {Hostile::kDevZero, " is a device"},
          {Hostile::kFolder, " is a folder"},
          {Hostile::kSparse, sparseWhat}};
}

TEST_F(JobsEndToEnd, JobFilesThatAreNoFilesOrTooLargeStopAtOnce) {
  const std::vector<Kind> kinds = Kinds(" is larger than 16 MiB");
  int n = 0;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(HostileName(k.kind));
    const fs::path job = MakeHostile(dir / ("job" + std::to_string(n++) + ".json"), k.kind, "{");
    if (job.empty()) continue;  // no room for a sparse file here
    const Outcome run = RunWithin(kHangLimit, {job.string()});
    EXPECT_EQ(run.status, 254) << run.err;
    const std::string logged = ReadText(log());
    EXPECT_NE(logged.find("Load Json File Failed:" + job.string() + k.what), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "Pack fail!\r\n")) << logged;
  }
  // Just over the limit, read as nothing but its size.
  const fs::path big = MakeSparseFile(dir / "big.json", (uint64_t{16} << 20) + 1, "{");
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(Run({big.string()}).status, 254);
  EXPECT_NE(ReadText(log()).find("Load Json File Failed:" + big.string() + " is larger than 16 MiB"),
            std::string::npos);
}

TEST_F(JobsEndToEnd, FlashMapsThatCannotBeReadStopTheJob) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const std::string good = ReadText(WriteJob(set, "6093C", "MP", out));
  std::vector<std::pair<fs::path, std::string>> cases;
  int n = 0;
  for (const Kind& k : Kinds(" is larger than 1 MiB")) {
    const fs::path map = MakeHostile(dir / ("map" + std::to_string(n++) + ".ini"), k.kind, "[Property]\r\n");
    if (!map.empty()) cases.emplace_back(map, map.string() + k.what);
  }
  const fs::path big = MakeSparseFile(dir / "big.ini", (uint64_t{1} << 20) + 1, "[Property]\r\nFLASH_SIZE=1024\r\n");
  cases.emplace_back(big, big.string() + " is larger than 1 MiB");
  cases.emplace_back(dir / "missing.ini", (dir / "missing.ini").string() + " cannot be opened: No such file or directory");
  for (const auto& [map, message] : cases) {
    SCOPED_TRACE(message);
    const fs::path job = dir.WriteText("job.json", Replace(good, Json((set / kLayout).string()), Json(map.string())));
    const Outcome run = RunWithin(kHangLimit, {job.string()});
    EXPECT_EQ(run.status, 245) << run.err;
    const std::string logged = ReadText(log());
    EXPECT_NE(logged.find("Flash Map cannot be loaded: " + message + "\r\n"), std::string::npos) << logged;
    EXPECT_TRUE(Packet(out).empty());
  }
}

TEST_F(JobsEndToEnd, ImagePathsThatAreNoFilesFailTheRowAtOnce) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  int n = 0;
  for (const Kind& k : Kinds("")) {
    SCOPED_TRACE(HostileName(k.kind));
    // Named as an image with its MD5, so that the name check hashes it too
    // (a large regular file is hashed whole: the sparse one is named plainly).
    const std::string suffix = k.kind == Hostile::kSparse ? ".bin" : "-0123456789abcdef0123456789abcdef.bin";
    const fs::path image = MakeHostile(dir / ("app" + std::to_string(n++) + suffix), k.kind);
    if (image.empty()) continue;
    const fs::path job = WriteJob(set, "6093C", "MP", out, "", image);
    const Outcome run = RunWithin(kHangLimit, {job.string()});
    EXPECT_EQ(run.status, 245) << run.err;
    EXPECT_TRUE(Packet(out).empty());
  }
}

TEST_F(JobsEndToEnd, JobSettingsAreCheckedBeforeAnythingIsWritten) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const std::string good = ReadText(WriteJob(set, "6093C", "MP", out));
  const std::string images = "\t\"Images\": {";
  struct Case {
    const char* label;
    std::string job;
    std::string logged;
  };
  // A refused image name is followed by the rows of the chip that a job
  // can name (not its user-data rows): without a display, it is where a
  // job's author learns the names this chip takes.
  const std::string rows =
      "\r\nthe rows of 6093C: "
      "\"System Config File\", \"Bank0 OTA Header File\", \"Bank0 Secure Boot Loader Image\", "
      "\"Bank0 ROM Patch Image\", \"Bank0 APP Image\", \"Bank0 APP Data1 File\", "
      "\"Bank0 APP Data2 File\", \"Bank0 APP Data3 File\", \"Bank0 APP Data4 File\", "
      "\"Bank0 APP Data5 File\", \"Bank0 APP Data6 File\", \"MP RF Test Image\", "
      "\"Bank1 OTA Header File\", \"Bank1 Secure Boot Loader Image\", \"Bank1 ROM Patch Image\", "
      "\"Bank1 APP Image\", \"Bank1 APP Data1 File\", \"Bank1 APP Data2 File\", "
      "\"Bank1 APP Data3 File\", \"Bank1 APP Data4 File\", \"Bank1 APP Data5 File\", "
      "\"Bank1 APP Data6 File\"\r\n";
  // Under "Files" the same rows by the names "Files" takes.
  const std::string shortRows =
      "\r\nthe rows of 6093C: "
      "\"System Config File\", \"OTA Header File\", \"Secure Boot Loader Image\", "
      "\"ROM Patch Image\", \"APP Image\", \"APP Data1 File\", "
      "\"APP Data2 File\", \"APP Data3 File\", \"APP Data4 File\", "
      "\"APP Data5 File\", \"APP Data6 File\", \"MP RF Test Image\", "
      "\"OTA Header File Bank1\", \"Secure Boot Loader Image Bank1\", \"ROM Patch Image Bank1\", "
      "\"APP Image Bank1\", \"APP Data1 File Bank1\", \"APP Data2 File Bank1\", "
      "\"APP Data3 File Bank1\", \"APP Data4 File Bank1\", \"APP Data5 File Bank1\", "
      "\"APP Data6 File Bank1\"\r\n";
  const std::string x = "{\"Path\": " + Json((dir / "x.bin").string()) + "}";
  const Case cases[] = {
      {"an image name no job knows",
       Replace(good, images, images + "\n\t\t\"user data1\": " + x + ","),
       "Images: \"user data1\" is not an image name of a job" + rows},
      {"an image this chip has no row for",
       Replace(good, images, images + "\n\t\t\"Boot Patch\": " + x + ","),
       "Images: \"Boot Patch\" has no row for this chip" + rows},
      // Named back as the job names it: the short name, under "Files", in
      // the job's own letter case.
      {"a short name this chip has no row for",
       Replace(good, images, "\t\"Files\": {\"DSP Patch Image\": " + x + "},\n" + images),
       "Files: \"DSP Patch Image\" has no row for this chip" + shortRows},
      {"a bank 1 short name in other letters",
       Replace(good, images, "\t\"files\": {\"dsp patch image BANK1\": " + x + "},\n" + images),
       "Files: \"dsp patch image BANK1\" has no row for this chip" + shortRows},
      {"an unknown name under Files",
       Replace(good, images, "\t\"Files\": {\"APP Imagex\": {\"Path\": \"a.bin\"}},\n" + images),
       "Files: \"APP Imagex\" is not an image name of a job" + shortRows},
      // A name of "Images" is no name under "Files": the list gives the one
      // to write there instead.
      {"a name of Images under Files",
       Replace(good, images, "\t\"Files\": {\"Bank0 APP Image\": " + x + "},\n" + images),
       "Files: \"Bank0 APP Image\" is not an image name of a job" + shortRows},
      {"a DFU block larger than the flash",
       Replace(Replace(good, "\"MP\"", "\"OTA RAW\""), images,
               "\t\"Amazon OTA Info\": {\"DFU Block Size\": \"0x7FFFFFFF\"},\n" + images),
       "DFU Block Size 2147483647 is not between 1 and 1048576\r\n"},
      {"a DFU block of 0",
       Replace(Replace(good, "\"MP\"", "\"OTA RAW\""), images,
               "\t\"Amazon OTA Info\": {\"DFU Block Size\": \"0\"},\n" + images),
       "DFU Block Size 0 is not between 1 and 1048576\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome run = Run({dir.WriteText("job.json", c.job).string()});
    EXPECT_EQ(run.status, 245) << run.err;
    const std::string logged = ReadText(log());
    EXPECT_EQ(logged.rfind("Tessaly Ini\r\n", 0), 0u) << logged;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_TRUE(fs::is_empty(out)) << c.label;
  }
}

TEST_F(JobsEndToEnd, UserDataOfAJobIsPlacedAsTheDialogPlacesIt) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  const fs::path first = dir.WriteText("first.bin", std::string(0x800, 'a'));
  const fs::path second = dir.WriteText("second.bin", std::string(0x100, 'b'));
  // No address means the first free address of the flash (its base here);
  // an address below the flash base is an offset from it. (A later element
  // without an address would inherit the one before it, as job records do.)
  const std::string userData = "\t\"User Data\": [{\"Path\": " + Json(first.string()) + "}, {\"Path\": " +
                               Json(second.string()) + ", \"Address\": \"0x000F0000\"}],\n";
  const Outcome run = Run({WriteJob(set, "6093C", "MP", out, userData).string()});
  ASSERT_EQ(run.status, 0) << ReadText(log());
  fs::path mega;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().find("_WithUserData-") != std::string::npos) mega = entry.path();
  ASSERT_FALSE(mega.empty());
  const std::string text = ReadText(mega);
  EXPECT_NE(text.find("\"Address\":\t\"0x800000\""), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("\"Address\":\t\"0x8f0000\""), std::string::npos) << text.substr(0, 600);
}

TEST_F(JobsEndToEnd, AClosedStandardOutputNeitherStopsAJobNorChangesItsStatus) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody will ever read
  std::vector<std::string> argvText = {program().string(), "6093C", "mp", set.string(), out.string()};
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, work().c_str());
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Packet(out / "mp").empty());
  const std::string record = ReadText(work() / "PacketInfo.txt");
  EXPECT_NE(record.find("ImgPacketFile"), std::string::npos) << record;
}

}  // namespace
}  // namespace tessaly::test
