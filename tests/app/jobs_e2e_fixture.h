#pragma once
// The program itself running command-line jobs, as a user or a script runs
// it: each test has its own hard link (or copy) of MPTessaly with its own
// dll/ folder, a fresh working folder and no display at all (a QApplication
// would abort there), and judges the exit status, the log and the files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/md5.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace tessaly::test {

namespace fs = std::filesystem;

inline const std::string kLayout = "flash map.ini";

inline std::string ReadText(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A JSON string literal of `text`.
inline std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

struct Outcome {
  int status = -1;  // the exit status, -1 when the program did not exit
  std::string out;  // standard output
  std::string err;  // standard error
};

class JobsEndToEnd : public ::testing::Test {
 protected:
  JobsEndToEnd() {
    fs::create_directories(bin() / "dll");
    fs::create_directories(work());
    std::error_code ec;
    fs::create_hard_link(TESSALY_MPTESSALY, program(), ec);
    if (ec) fs::copy_file(TESSALY_MPTESSALY, program());
    fs::copy_file(TESSALY_DLL_DIR "/libMarrowby.so", bin() / "dll" / "libMarrowby.so");
  }

  fs::path bin() const { return dir / "bin"; }
  fs::path program() const { return bin() / "MPTessaly"; }
  fs::path work() const { return dir / "work"; }
  fs::path log() const { return bin() / "Log" / "MPTessalyLog.log"; }

  // The example set of chip 0x6093C in `folder`; `mib` grows it to about
  // that many MiB.
  fs::path ExampleSet(const std::string& folder, bool reverse = false, int mib = 0) const {
    const fs::path out = dir / folder;
    const std::string cmd = "python3 " + ShellQuote(TESSALY_SOURCE_DIR "/scripts/make_example_set.py") +
                            (reverse ? " --reverse " : " ") + (mib > 0 ? "--size " + std::to_string(mib) + " " : "") +
                            ShellQuote(out.string()) + " && echo ok";
    EXPECT_EQ(RunCommand(cmd), "ok\n");
    return out;
  }
  // Image type -> file of the example set.
  static std::vector<std::pair<std::string, fs::path>> ExampleImages(const fs::path& set) {
    const std::pair<const char*, const char*> stems[] = {
        {"System Config File", "system_config-"},
        {"Bank0 ROM Patch Image", "bank0_rom_patch-"},
        {"Bank0 Secure Boot Loader Image", "bank0_boot_loader-"},
        {"Bank0 APP Image", "bank0_app-"},
        {"Bank0 APP Data1 File", "bank0_app_data1-"},
    };
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto& [type, stem] : stems) {
      for (const auto& entry : fs::directory_iterator(set))
        if (entry.path().filename().string().rfind(stem, 0) == 0 &&
            entry.path().filename().string().find('-', std::strlen(stem)) == std::string::npos)
          out.emplace_back(type, entry.path());
    }
    EXPECT_EQ(out.size(), 5u);
    return out;
  }
  // A JSON job over the example set; `extra` adds members at the top.
  // `swapApp` puts another file in the APP image's place.
  fs::path WriteJob(const fs::path& set, const std::string& icType, const std::string& packMode,
                    const fs::path& out, const std::string& extra = "", const fs::path& swapApp = {}) const {
    std::string text = "{\n\t\"IC Type\": " + Json(icType) + ",\n\t\"Pack Mode\": " + Json(packMode) +
                       ",\n\t\"Flash Map\": " + Json((set / kLayout).string()) + ",\n\t\"Output\": {\"Path\": " +
                       Json(out.string()) + "},\n" + extra + "\t\"Images\": {";
    bool first = true;
    for (const auto& [type, path] : ExampleImages(set)) {
      const fs::path file = type == "Bank0 APP Image" && !swapApp.empty() ? swapApp : path;
      text += std::string(first ? "" : ",") + "\n\t\t" + Json(type) + ": {\"Path\": " + Json(file.string()) + "}";
      first = false;
    }
    text += "\n\t}\n}\n";
    return dir.WriteText("job.json", text);
  }

  // Runs the program in the working folder without a display; `extraEnv`
  // ("NAME=value") adds to or replaces variables of the environment.
  Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) const {
    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    return Wait(Start(args, outFile, errFile, extraEnv), outFile, errFile);
  }

  // Starts the program as Run() does, its output into the given files, and
  // returns at once: the process id, or -1 when it could not start.
  pid_t Start(const std::vector<std::string>& args, const fs::path& outFile, const fs::path& errFile,
              const std::vector<std::string>& extraEnv = {}) const {
    return StartIn(program(), work(), args, outFile, errFile, extraEnv);
  }
  // The same for another copy of the program (its own dll/ and Log/
  // folders) in another working folder: runs that must not share a log or
  // a packet record can go side by side.
  static pid_t StartIn(const fs::path& program, const fs::path& workFolder, const std::vector<std::string>& args,
                       const fs::path& outFile, const fs::path& errFile,
                       const std::vector<std::string>& extraEnv = {}) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> set = {"QT_QPA_PLATFORM=xcb"};
    for (const std::string& extra : extraEnv) {
      std::erase_if(set, [&](const std::string& entry) { return nameOf(entry) == nameOf(extra); });
      set.push_back(extra);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string name = nameOf(*e);
      if (name == "DISPLAY=" || name == "WAYLAND_DISPLAY=" ||
          std::any_of(set.begin(), set.end(), [&](const std::string& entry) { return nameOf(entry) == name; }))
        continue;
      env.push_back(*e);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<std::string> argvText = {program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workFolder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The program starts with SIGXFSZ as a shell leaves it (its default,
    // which ends the process), whatever this test process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      ADD_FAILURE() << "spawn: " << std::strerror(spawned);
      return -1;
    }
    return pid;
  }

  // Waits for a started program and collects what it wrote.
  static Outcome Wait(pid_t pid, const fs::path& outFile, const fs::path& errFile) {
    Outcome outcome;
    if (pid < 0) return outcome;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = ReadText(outFile);
    outcome.err = ReadText(errFile);
    return outcome;
  }

  // Runs the program as Run() does, but kills it (SIGKILL) when it is still
  // running after `limit`: the test then fails, and its status is -1. For
  // runs that must not hang; the limit only catches a hang, so keep it loose
  // (a loaded machine running sanitized builds is slow by far).
  Outcome RunWithin(std::chrono::seconds limit, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv = {}) const {
    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    const pid_t pid = Start(args, outFile, errFile, extraEnv);
    if (pid < 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
      ADD_FAILURE() << "the program was still running after " << limit.count() << " s and was killed";
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    Outcome outcome;
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = ReadText(outFile);
    outcome.err = ReadText(errFile);
    return outcome;
  }

  // Starts the program, kills it (SIGKILL) after `delay` unless it has
  // ended by then, and returns its exit status (-1 when it was killed).
  int RunKilledAfter(const std::vector<std::string>& args, std::chrono::microseconds delay) const {
    const pid_t pid = Start(args, dir / "killed-stdout.txt", dir / "killed-stderr.txt");
    if (pid < 0) return -1;
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);  // a process that has ended waits as a zombie: no other gets its id
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every file in `folder` whose name ends in "-<32 hex digits>.bin" holds
  // content of that MD5; returns how many there are.
  static size_t ExpectMd5NamesTrue(const fs::path& folder) {
    static const std::regex kMd5Name(".*-([0-9a-f]{32})\\.bin");
    size_t named = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      std::smatch match;
      if (!std::regex_match(name, match, kMd5Name)) continue;
      ++named;
      EXPECT_EQ(Md5Hex(ReadAll(entry.path())), match[1].str()) << name;
    }
    return named;
  }

  // The one packet "ImgPacketFile-<md5>.bin" in `folder`, its name checked
  // against md5sum; empty when there is none.
  static fs::path Packet(const fs::path& folder) {
    fs::path found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("ImgPacketFile-", 0) != 0) continue;
      EXPECT_TRUE(found.empty()) << "two packets in " << folder;
      found = entry.path();
    }
    if (found.empty()) return found;
    const std::string sum = RunCommand("md5sum " + ShellQuote(found.string())).substr(0, 32);
    EXPECT_EQ(found.filename().string(), "ImgPacketFile-" + sum + ".bin");
    return found;
  }

  TempDir dir;
};

}  // namespace tessaly::test
