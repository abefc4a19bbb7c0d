// How the program starts: jobs load no Qt library; the dialog and the
// hand-over load the Qt module beside the executable, and without a module
// or a display that answers they say so and exit 1, writing nothing.
#include <chrono>

#include "tests/app/jobs_e2e_fixture.h"
#include "tests/support/listener.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

class ProgramStart : public JobsEndToEnd {
 protected:
  ProgramStart() { dir.WriteText("work/layout.ini", "[Property]\r\n"); }

  // The windowed runs: the dialog and the hand-over.
  static std::vector<std::vector<std::string>> WindowedArgs() { return {{}, {"layout.ini", "6093C"}}; }

  fs::path Module() const { return bin() / "lib" / "libtessaly_gui.so"; }

  // Judges a windowed run that must stop before showing anything.
  void ExpectRefused(const Outcome& run, const std::string& message) const {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"layout.ini"});
  }
};

TEST_F(ProgramStart, JobsMapNoQtLibrary) {
  const fs::path set = ExampleSet("in");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  // The real module beside the program: jobs must not look for it either.
  fs::create_directories(Module().parent_path());
  fs::copy_file(TESSALY_BUILD_DIR "/lib/libtessaly_gui.so", Module());
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"folder job", {"6093C", "mp", set.string(), out.string()}, 0},
      {"JSON job", {WriteJob(set, "6093C", "MP", out).string()}, 0},
      {"rejected command line", {"--no-such-option"}, 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The dynamic loader lists every library it opens on standard error.
    const Outcome run = Run(c.args, {"LD_DEBUG=libs"});
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.err.find("libc.so.6"), std::string::npos) << "no loader output";
    EXPECT_EQ(run.err.find("libQt6"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libtessaly_gui"), std::string::npos) << run.err;
  }
}

TEST_F(ProgramStart, WindowedRunsWithoutAUsableModuleSaySoAndExit1) {
  const std::string failed = "MPTessaly: the dialog cannot start: " + Module().string();
  const std::string jobs =
      "; command-line jobs (a .json job file, or chip, mode, input and output folders) run without it\n";
  struct Case {
    const char* label;
    fs::path copyAsModule;  // empty: no module; a file that is no module
    std::string said;       // what the loader says after the module's path
  };
  const Case cases[] = {
      {"missing", {}, ": cannot open shared object file: No such file or directory"},
      {"not a library", dir.WriteText("garbage.so", std::string(256, 'x')), ": invalid ELF header"},
      {"no entry", TESSALY_DLL_DIR "/libMarrowby.so", ": undefined symbol: tessaly_gui_run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Module().parent_path());
    if (!c.copyAsModule.empty()) {
      fs::create_directories(Module().parent_path());
      fs::copy_file(c.copyAsModule, Module());
    }
    for (const auto& args : WindowedArgs()) {
      SCOPED_TRACE(testing::PrintToString(args));
      // A platform that needs no display server, so the module is next.
      ExpectRefused(Run(args, {"QT_QPA_PLATFORM=offscreen"}), failed + c.said + jobs);
    }
  }
}

TEST_F(ProgramStart, WindowedRunsWithADisplayThatDoesNotAnswerSaySoAndExit1) {
  // The real module is there: without the check Qt would abort (status 134).
  fs::create_directories(Module().parent_path());
  fs::copy_file(TESSALY_BUILD_DIR "/lib/libtessaly_gui.so", Module());
  const std::string display = ":" + std::to_string(FreeDisplayNumber());
  const std::string runtime = (dir / "runtime").string();
  fs::create_directory(runtime);
  struct Case {
    std::vector<std::string> env;
    std::string named;  // the variables the message names
  };
  const Case cases[] = {
      {{"DISPLAY=" + display, "QT_QPA_PLATFORM="}, "DISPLAY=" + display},
      {{"DISPLAY=" + display}, "DISPLAY=" + display + ", QT_QPA_PLATFORM=xcb"},
      {{"WAYLAND_DISPLAY=wayland-none", "XDG_RUNTIME_DIR=" + runtime, "QT_QPA_PLATFORM=wayland"},
       "WAYLAND_DISPLAY=wayland-none, QT_QPA_PLATFORM=wayland"},
      // Qt reads the platform's name in any letter case.
      {{"DISPLAY=" + display, "QT_QPA_PLATFORM=XCB"}, "DISPLAY=" + display + ", QT_QPA_PLATFORM=XCB"},
      // The names are shown, not sent: one line, no control sequence.
      {{"DISPLAY=" + display + "\n\x1b[2J", "QT_QPA_PLATFORM=Xcb"},
       "DISPLAY=" + display + "\\n\\x1b[2J, QT_QPA_PLATFORM=Xcb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    for (const auto& args : WindowedArgs()) {
      SCOPED_TRACE(testing::PrintToString(args));
      // Nothing listens there, so each attempt is refused at once; the
      // limit only catches a run that waits on the display for good.
      const Outcome run = RunWithin(std::chrono::seconds(60), args, c.env);
      ExpectRefused(run, "MPTessaly: the dialog needs a display, and the display does not answer (" + c.named +
                             "); command-line jobs (a .json job file, or chip, mode, input and output folders) "
                             "run without one\n");
    }
  }
}

// A display the check lets through (a form it leaves to Qt, a platform with
// no display server) still ends with one line and status 1 when Qt cannot
// start on it: the line names the display and gives Qt's own reason.
TEST_F(ProgramStart, WindowedRunsThatQtCannotStartEndWithOneLineAndExit1) {
  fs::create_directories(Module().parent_path());
  fs::copy_file(TESSALY_BUILD_DIR "/lib/libtessaly_gui.so", Module());
  const std::string noDevice = (dir / "no-fb0").string();
  struct Case {
    std::vector<std::string> env;
    std::string named;   // what the line names, before Qt's reason
    std::string reason;  // a part of Qt's reason
  };
  const Case cases[] = {
      {{"DISPLAY=decnet/host:0"}, "DISPLAY=decnet/host:0, QT_QPA_PLATFORM=xcb", "decnet/host:0"},
      {{"DISPLAY=/some/socket:0"}, "DISPLAY=/some/socket:0, QT_QPA_PLATFORM=xcb", "/some/socket:0"},
      // No frame buffer: Qt starts the platform without any screen.
      {{"QT_QPA_PLATFORM=linuxfb:fb=" + noDevice}, "QT_QPA_PLATFORM=linuxfb:fb=" + noDevice, noDevice},
      {{"QT_QPA_PLATFORM=no-such-platform"}, "QT_QPA_PLATFORM=no-such-platform", "\"no-such-platform\""},
  };
  const std::string prefix = "MPTessaly: the dialog needs a display, and Qt cannot show windows there (";
  const std::string jobs = "); command-line jobs (a .json job file, or chip, mode, input and output folders) run without one\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    for (const auto& args : WindowedArgs()) {
      SCOPED_TRACE(testing::PrintToString(args));
      const Outcome run = RunWithin(std::chrono::seconds(120), args, c.env);
      EXPECT_EQ(run.status, 1) << run.err;  // Qt itself would abort (134)
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind(prefix + c.named + ": ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
      EXPECT_TRUE(run.err.ends_with(jobs)) << run.err;
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(work())) left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"layout.ini"});
    }
  }
}

// An X server that announces a successful setup and then holds its data
// back is refused within the check's bound; Qt would wait on it for good.
TEST_F(ProgramStart, AnXServerThatStallsInItsSetupIsRefusedWithinTheBound) {
  fs::create_directories(Module().parent_path());
  fs::copy_file(TESSALY_BUILD_DIR "/lib/libtessaly_gui.so", Module());
  const Server stalling(Listener::Tcp(), [](int fd) {
    // The head of a successful setup that announces 116 bytes of data.
    WriteAll(fd, std::string("\1\0\x0b\0\0\0\x1d\0", 8));
    char byte = 0;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
  });
  ASSERT_TRUE(stalling.ok());
  const std::string display = "127.0.0.1:" + std::to_string(stalling.port() - 6000);
  const Outcome run = RunWithin(std::chrono::seconds(120), {}, {"DISPLAY=" + display, "XAUTHORITY=" + (dir / "none").string()});
  ExpectRefused(run, "MPTessaly: the dialog needs a display, and the display refuses the connection (DISPLAY=" + display +
                         ": the X server did not send all of its setup data within 2000 ms); command-line jobs (a "
                         ".json job file, or chip, mode, input and output folders) run without one\n");
}

}  // namespace
}  // namespace tessaly::test
