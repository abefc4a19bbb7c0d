// Jobs of the program itself that run out of memory: each fails with its
// step's first line and a cause that says how many bytes could not be had,
// exits as a failed pack, ends a JSON log with "Pack fail!" and leaves no
// file in the output folder. MPTESSALY_TEST_ALLOC_LIMIT makes every
// allocation of a run's size from that many bytes up fail, so the machine
// itself never runs short.
#include "core/blockcompress.h"
#include "tests/app/jobs_e2e_fixture.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class MemoryEndToEnd : public JobsEndToEnd {
 protected:
  MemoryEndToEnd() : set_(ExampleSet("in", false, 4)) {
    for (const auto& [type, path] : ExampleImages(set_))
      if (type == "Bank0 APP Image") app_ = path;
  }

  static std::vector<std::string> Limit(uint64_t bytes) {
    return {"MPTESSALY_TEST_ALLOC_LIMIT=" + std::to_string(bytes)};
  }
  static bool Empty(const fs::path& folder) {
    std::error_code ec;
    return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
  }
  // The APP file: its 512-byte header and its payload.
  uint64_t AppSize() const { return fs::file_size(app_); }

  fs::path set_;
  fs::path app_;
};

TEST_F(MemoryEndToEnd, AFolderJobWithoutMemoryForAnImageFailsWithItsSize) {
  const fs::path out = dir / "out";
  // The APP file is read (its payload fits), its image of the same size is not.
  const Outcome run = Run({"6093C", "mp", set_.string(), out.string()}, Limit(AppSize()));
  EXPECT_EQ(run.status, 245) << run.out << run.err;
  EXPECT_NE(run.out.find("WritePacket error!\r\nout of memory: could not allocate " + std::to_string(AppSize()) +
                         " bytes for the image of " + app_.filename().string() + "\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Pack done!"), std::string::npos) << run.out;
  EXPECT_TRUE(Empty(out / "mp"));
  // The same job with the memory there packs.
  EXPECT_EQ(Run({"6093C", "mp", set_.string(), out.string()}).status, 0);
}

TEST_F(MemoryEndToEnd, JsonJobsWithoutMemoryEndTheLogWithPackFail) {
  const fs::path out = dir / "out";
  const uint64_t payload = AppSize() - 512;
  const struct {
    const char* mode;
    uint64_t limit;
    std::string expected;  // first line and cause
  } cases[] = {
      // The images fit, the raw flash image of the job's flash (16 MiB) does not.
      {"MP RAW", AppSize() + 1,
       "GenerateRawDataMP error!\r\nout of memory: could not allocate 16777216 bytes for the raw flash image\r\n"},
      // The file is read whole; the room its compressed form may take is not there.
      {"MP COMPRESS", payload + 1,
       "WritePacket error!\r\nout of memory: could not allocate " +
           std::to_string(CompressedImageBound(static_cast<uint32_t>(payload))) +
           " bytes for the compressed image\r\n(the image of " + app_.filename().string() + ")\r\n"},
      // The file itself cannot be read: that is no MD5 mismatch.
      {"MP", payload,
       app_.string() + ": out of memory: could not allocate " + std::to_string(payload) + " bytes for reading it\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(out);
    fs::create_directories(out);
    const Outcome run = Run({WriteJob(set_, "6093C", c.mode, out).string()}, Limit(c.limit));
    const std::string logged = ReadText(log());
    EXPECT_EQ(run.status, 245) << logged << run.err;
    EXPECT_NE(logged.find(c.expected), std::string::npos) << logged;
    EXPECT_EQ(logged.find("MD5 Check error"), std::string::npos) << logged;
    EXPECT_TRUE(EndsWith(logged, "\r\nPack fail!\r\n")) << logged;
    EXPECT_TRUE(Empty(out)) << c.mode;
    EXPECT_EQ(Run({WriteJob(set_, "6093C", c.mode, out).string()}).status, 0) << ReadText(log());
  }
}

// A folder job places no file it cannot read: the line that says so gives
// the bytes it lacked, never an MD5 that does not match.
TEST_F(MemoryEndToEnd, AFolderJobSaysAnInputCouldNotBeReadForWantOfMemory) {
  const uint64_t payload = AppSize() - 512;
  const Outcome run = Run({"6093C", "mp", set_.string(), (dir / "out").string()}, Limit(payload));
  const std::string start = "\"" + app_.string() + "\": placed in no row: ";
  const size_t at = run.out.find(start);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at, run.out.find("\r\n", at + start.size()) - at);
  EXPECT_TRUE(line.ends_with("placed in no row: out of memory: could not allocate " + std::to_string(payload) +
                             " bytes for reading it"))
      << run.out;
  EXPECT_EQ(run.out.find("does not match its contents"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tessaly::test
