// Names with control bytes in a command-line job's output: each is printed
// escaped, on the one line that names it, and nothing reaches the terminal
// as a control sequence.
#include "tests/app/jobs_e2e_fixture.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The line of `out` that holds `text`, without its time stamp and its line
// end; empty when none does.
std::string LineWith(const std::string& out, const std::string& text) {
  const size_t at = out.find(text);
  if (at == std::string::npos) return "";
  size_t start = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
  if (out.compare(start, 1, "[") == 0 && out.compare(start + 9, 1, "]") == 0) start += 10;
  const size_t end = out.find_first_of("\r\n", at);
  return out.substr(start, end - start);
}

TEST_F(JobsEndToEnd, AFolderJobPrintsNamesWithControlBytesEscapedOnOneLine) {
  const fs::path set = ExampleSet("in");
  // A file that no row takes, named to clear the screen and split its line,
  // and an output folder named to turn on bold and split the line as well.
  dir.WriteText("in/odd\x1b[2Jname\nx.bin", "not an image");
  const fs::path out = dir / "out\x1b[1m\nput";
  const Outcome run = Run({"6093C", "mp", set.string(), out.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;

  const std::string name = "\"" + set.string() + "/odd\\x1b[2Jname\\nx.bin\"";
  EXPECT_EQ(LineWith(run.out, name + "::"), name + ":: File Name format error! ") << run.out;
  EXPECT_EQ(LineWith(run.out, name + ": placed"), name + ": placed in no row: its name carries no MD5 (name-<md5>.bin)")
      << run.out;
  const std::string folder = (dir / "out\\x1b[1m\\nput").string() + "/mp/ImgPacketFile-";
  EXPECT_EQ(LineWith(run.out, "packet name: ").rfind("packet name: " + folder, 0), 0u) << run.out;
  EXPECT_EQ(LineWith(run.out, "Written: ").rfind("Written: " + folder, 0), 0u) << run.out;
  EXPECT_TRUE(EndsWith(LineWith(run.out, "Written: "), ".bin")) << run.out;
  // The files themselves keep their names: only what is printed is escaped.
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_FALSE(fs::is_empty(out));
}

}  // namespace
}  // namespace tessaly::test
