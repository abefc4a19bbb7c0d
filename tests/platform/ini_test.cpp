/*
 * Tests the INI reader and writer against files built byte for byte in a temporary folder.
 * ReadIniString looks sections and keys up without regard to letter case, and trims, unquotes and
 * splits lines at CR, LF or CRLF. WriteIniString either replaces the first matching line in place
 * or adds a key or section, and leaves the rest of the file's bytes as they were. Most tests write
 * first and then read back, through ReadIniString and the in-memory IniFile. A final test
 * generates a file, checks it against python's configparser, rewrites it in place and checks it
 * again.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <map>
#include <random>
#include <sstream>

#include "tests/support/filesizelimit.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Returns the raw bytes, so tests can compare line ends and a BOM exactly rather than through the
// reader.
std::string ReadText(const fs::path& p) {
  auto bytes = test::ReadAll(p);
  return std::string(bytes.begin(), bytes.end());
}

// Reads: file content, section and key asked, default, expected value.
struct ReadCase {
  const char* name;
  const char* file;
  const char* section;
  const char* key;
  const char* expected;
};

TEST(Ini, ReadCases) {
  const std::string longValue(600, 'v');
  const std::string longFile = "[S]\r\nLONG=" + longValue + "\r\n";
  // In "first duplicate section wins", the later [s] matches S regardless of case but is never
  // searched, so K=2 in it is not found and the default comes back.
  const ReadCase cases[] = {
      {"exact", "[PackFile]\r\nPACK_IC_TYPE=396604\r\n", "PackFile", "PACK_IC_TYPE", "396604"},
      {"section and key ignore case", "[PackFile]\r\nPack_Ic_Type=7\r\n", "PACKFILE", "pack_ic_type", "7"},
      {"blanks trimmed", "  [ PackFile ]  \r\n  KEY \t=  a b  \t\r\n", "PackFile", "key", "a b"},
      {"double quotes stripped once", "[S]\r\nK=\"\"x\"\"\r\n", "S", "K", "\"x\""},
      {"single quotes stripped", "[S]\r\nK= 'a b' \r\n", "S", "K", "a b"},
      {"unbalanced quote kept", "[S]\r\nK=\"abc\r\n", "S", "K", "\"abc"},
      {"lone quote kept", "[S]\r\nK=\"\r\n", "S", "K", "\""},
      {"first duplicate key wins", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
      {"first duplicate section wins", "[S]\r\nA=1\r\n[s]\r\nK=2\r\n", "S", "K", "<default>"},
      {"key in other section", "[A]\r\nK=1\r\n[B]\r\nX=2\r\n", "B", "K", "<default>"},
      {"missing key gives default", "[S]\r\nK=1\r\n", "S", "J", "<default>"},
      {"empty value is not the default", "[S]\r\nK=\r\n", "S", "K", ""},
      {"value keeps later equals signs", "[S]\r\nK=a=b\r\n", "S", "K", "a=b"},
      {"comment line skipped", "[S]\r\n;K=1\r\nK=2\r\n", "S", "K", "2"},
      {"key before any section ignored", "K=0\r\n[S]\r\nK=1\r\n", "S", "K", "1"},
      {"LF line ends", "[S]\nA=1\nK=2\n", "S", "K", "2"},
      {"lone CR line ends", "[S]\rA=1\rK=2\r", "S", "K", "2"},
      {"mixed line ends", "[S]\r\nA=1\rK=2\nB=3\r\n", "S", "K", "2"},
      {"value before a lone CR", "[S]\r\nK=0x1000\rB=3", "S", "K", "0x1000"},
      {"no final line end", "[S]\r\nK=last", "S", "K", "last"},
      {"UTF-8 BOM before first section", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "1"},
      {"UTF-8 value", "[S]\r\nK=C:/Bilder/\xC3\xA4.bin\r\n", "S", "K", "C:/Bilder/\xC3\xA4.bin"},
      {"600-character value kept whole", longFile.c_str(), "S", "LONG", longValue.c_str()},
  };
  // One folder serves every case, because each case writes over the same read.ini before reading
  // it.
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.WriteText("read.ini", c.file);
    EXPECT_EQ(ReadIniString(p, c.section, c.key, "<default>"), c.expected);
  }
  // A file that does not exist is not an error to the reader; it simply yields the caller's
  // default.
  EXPECT_EQ(ReadIniString(dir / "missing.ini", "S", "K", "dflt"), "dflt");
}

// Writes: file content before (nullptr: no file), section, key, value, file after.
struct WriteCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

TEST(Ini, WriteCases) {
  // A replaced line keeps its own ending, LF or lone CR. A new key or section is written with
  // CRLF. A last line with no ending first gets CRLF, but a last line ending in a lone CR is left
  // alone and the new text follows it.
  const WriteCase cases[] = {
      {"new file is CRLF", nullptr, "PackFile", "PACK_RESET", "0", "[PackFile]\r\nPACK_RESET=0\r\n"},
      {"replace in place keeps comments and CRLF",
       "; settings\r\n[PackFile]\r\n; rows\r\nA=1\r\n  pack_reset = 1 \r\nB=2\r\n",
       "PACKFILE", "PACK_RESET", "0",
       "; settings\r\n[PackFile]\r\n; rows\r\nA=1\r\nPACK_RESET=0\r\nB=2\r\n"},
      {"replace keeps LF of other lines and of its own", "[S]\nA=1\nK=old\nB=2\n", "S", "K", "new",
       "[S]\nA=1\nK=new\nB=2\n"},
      {"replace only the first duplicate", "[S]\r\nK=1\r\nK=2\r\n", "S", "K", "9", "[S]\r\nK=9\r\nK=2\r\n"},
      {"new key after the last key of its section", "[A]\r\nX=1\r\n\r\n; next\r\n[B]\r\nY=2\r\n", "a",
       "Z", "3", "[A]\r\nX=1\r\nZ=3\r\n\r\n; next\r\n[B]\r\nY=2\r\n"},
      {"new key into an empty section", "[A]\r\n[B]\r\n", "A", "K", "v", "[A]\r\nK=v\r\n[B]\r\n"},
      {"new key after a last line without line end", "[A]\r\nX=1", "A", "K", "v", "[A]\r\nX=1\r\nK=v\r\n"},
      {"new section appended", "[A]\nX=1\n", "B", "K", "v", "[A]\nX=1\n[B]\r\nK=v\r\n"},
      {"new section after a file without final line end", "[A]\r\nX=1", "B", "K", "v",
       "[A]\r\nX=1\r\n[B]\r\nK=v\r\n"},
      {"empty value written", "[A]\r\nK=1\r\n", "A", "K", "", "[A]\r\nK=\r\n"},
      {"BOM kept", "\xEF\xBB\xBF[A]\r\nK=1\r\n", "A", "K", "2", "\xEF\xBB\xBF[A]\r\nK=2\r\n"},
      {"new key after a last line ending in a lone CR", "[A]\r\nX=1\r", "A", "K", "v",
       "[A]\r\nX=1\rK=v\r\n"},
      {"new key after a lone-CR line inside the file", "[A]\rX=1\r[B]\rY=2\r", "A", "K", "v",
       "[A]\rX=1\rK=v\r\n[B]\rY=2\r"},
      {"replace between lone CRs keeps them", "[A]\rX=1\rK=old\rY=2", "A", "K", "new",
       "[A]\rX=1\rK=new\rY=2"},
      {"new section after a file ending in a lone CR", "[A]\rX=1\r", "B", "K", "v",
       "[A]\rX=1\r[B]\r\nK=v\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case lets the check below count every file the write left behind.
    test::TempDir dir;
    const fs::path p = dir / "w.ini";
    if (c.before) dir.WriteText("w.ini", c.before);
    ASSERT_TRUE(WriteIniString(p, c.section, c.key, c.value));
    EXPECT_EQ(ReadText(p), c.after);
    // The value just written must read back exactly, including the empty value.
    EXPECT_EQ(ReadIniString(p, c.section, c.key, "<default>"), c.value);
    // Exactly one entry means w.ini alone: no temporary or backup file remains after a successful
    // write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
  }
}

TEST(Ini, LoneCrLastLineKeepsItsValueAndGetsTheNewKeyOnALineOfItsOwn) {
  // The layout file of the fault report: its last line ends in a lone CR.
  test::TempDir dir;
  // The file ends in a lone CR. The new key must follow that CR on its own line, not join "0x1000"
  // into a single value.
  const fs::path p = dir.WriteText("layout.ini", "[FlashMap]\r\nBANK0_OTA_HDR_SIZE=0x1000\r");
  ASSERT_TRUE(WriteIniString(p, "FlashMap", "BANK0_APP_ADDR", "0x0080E000"));
  EXPECT_EQ(ReadText(p), "[FlashMap]\r\nBANK0_OTA_HDR_SIZE=0x1000\rBANK0_APP_ADDR=0x0080E000\r\n");
  EXPECT_EQ(ReadIniString(p, "FlashMap", "BANK0_OTA_HDR_SIZE", ""), "0x1000");
  EXPECT_EQ(ReadIniString(p, "FlashMap", "BANK0_APP_ADDR", ""), "0x0080E000");
}

TEST(Ini, LongValueRoundTrip) {
  test::TempDir dir;
  const std::string value(600, 'p');
  ASSERT_TRUE(WriteIniString(dir / "s.ini", "FileSelect", "UIS_EXTFLASH_PATH0", value));
  EXPECT_EQ(ReadIniString(dir / "s.ini", "fileselect", "uis_extflash_path0", ""), value);
}

// What is written reads back as it was given, through both readers: a value
// the reader would trim or unquote goes inside one more pair of quotes, and
// any other value is written as it is.
TEST(Ini, EveryValueWithoutALineBreakReadsBackAsWritten) {
  // Each value is paired with the line it must become. A value the reader would trim, such as
  // "/tmp/app.bin " or " lead", goes inside quotes. So does one that starts and ends with the same
  // quote, because the reader strips exactly one pair. Unbalanced quotes such as "\"half" need
  // none and are written bare.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/set/app.bin", "K=/tmp/set/app.bin"},
      {"/tmp/my set/a b.bin", "K=/tmp/my set/a b.bin"},
      {"", "K="},
      {"say \"hi\" twice", "K=say \"hi\" twice"},
      {"\"half", "K=\"half"},
      {"'a\"", "K='a\""},
      {"/tmp/app.bin ", "K=\"/tmp/app.bin \""},
      {" lead", "K=\" lead\""},
      {"\ttab\v", "K=\"\ttab\v\""},
      {"trail\f", "K=\"trail\f\""},
      {"\"quoted\"", "K=\"\"quoted\"\""},
      {"'single'", "K=\"'single'\""},
      {"\"\"", "K=\"\"\"\""},
      {"\"", "K=\""},
      {"odd\x1b[2Jname.bin", "K=odd\x1b[2Jname.bin"},
  };
  for (const auto& [value, line] : cases) {
    test::TempDir dir;
    const fs::path p = dir / "s.ini";
    ASSERT_TRUE(WriteIniString(p, "S", "K", value)) << line;
    EXPECT_EQ(ReadText(p), "[S]\r\n" + line + "\r\n");
    EXPECT_EQ(ReadIniString(p, "S", "K", "<missing>"), value) << line;
    // IniFile parses the text in memory. It is the second reader and must agree with
    // ReadIniString.
    EXPECT_EQ(IniFile(ReadText(p)).Read("S", "K", "<missing>"), value) << line;
    // Written in place over an earlier value, the same.
    ASSERT_TRUE(WriteIniString(p, "S", "K", "x"));
    ASSERT_TRUE(WriteIniString(p, "S", "K", value));
    EXPECT_EQ(ReadIniString(p, "S", "K", "<missing>"), value) << line;
  }
}

TEST(Ini, WriteFailuresCreateNothing) {
  test::TempDir dir;
  // Missing folder: no folder and no file appear.
  EXPECT_FALSE(WriteIniString(dir / "Tools" / "PackSetting.ini", "PackFile", "K", "1"));
  // A failed write creates no missing parent folder.
  EXPECT_FALSE(fs::exists(dir / "Tools"));
  // Texts that would change the file's structure are refused.
  const fs::path p = dir.WriteText("s.ini", "[S]\r\nK=1\r\n");
  // A line break in the value would add a line X=injected, so the whole write is refused.
  EXPECT_FALSE(WriteIniString(p, "S", "K", "a\r\nX=injected"));
  // An '=' in the key would move the split point on reading back, so this write is refused too.
  EXPECT_FALSE(WriteIniString(p, "S", "A=B", "1"));
  EXPECT_FALSE(WriteIniString(p, "", "K", "1"));
  EXPECT_FALSE(WriteIniString(p, "S", "", "1"));
  // None of the refused writes touched the file.
  EXPECT_EQ(ReadText(p), "[S]\r\nK=1\r\n");
  // A read-only file stays as it was.
  fs::permissions(p, fs::perms::owner_read);
  // Only checked when the mode actually blocks writing, since root ignores the owner_read-only
  // mode.
  if (::access(p.c_str(), W_OK) != 0) {  // root can write anyway
    EXPECT_FALSE(WriteIniString(p, "S", "K", "2"));
    EXPECT_EQ(ReadText(p), "[S]\r\nK=1\r\n");
  }
}

// A file-size limit stands in for a full disk: a new file that cannot be
// written is removed, and an existing one keeps its old content with no
// temporary file left beside it.
TEST(Ini, FullDiskLeavesTheOldFileAndNoPartialOne) {
  test::TempDir dir;
  const std::string old = "[S]\r\nK=1\r\n";
  const fs::path existing = dir.WriteText("s.ini", old);
  const std::string longValue(8192, 'v');
  {
    // Writes beyond 1024 bytes fail, so an 8192-byte value cannot be written; the limit ends with
    // this block.
    test::FileSizeLimit limit(1024);
    ASSERT_TRUE(limit.ok());
    // Three failing paths: creating a file, replacing a line, and adding a key to an existing
    // section.
    EXPECT_FALSE(WriteIniString(dir / "new.ini", "S", "K", longValue));
    EXPECT_FALSE(WriteIniString(existing, "S", "K", longValue));
    EXPECT_FALSE(WriteIniString(existing, "S", "NEW", longValue));
  }
  EXPECT_FALSE(fs::exists(dir / "new.ini"));
  EXPECT_EQ(ReadText(existing), old);
  // One entry, the untouched s.ini, shows that neither the new file nor any temporary copy
  // survived.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "a partial or temporary file was left behind";
  // Without the limit the same writes succeed.
  EXPECT_TRUE(WriteIniString(existing, "S", "K", longValue));
  EXPECT_EQ(ReadIniString(existing, "S", "K", ""), longValue);
}

TEST(Ini, ReplaceKeepsFileMode) {
  test::TempDir dir;
  const fs::path p = dir.WriteText("s.ini", "[S]\r\nK=1\r\n");
  // An unusual mode, 0640, which a default-created file would be unlikely to get.
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(WriteIniString(p, "S", "K", "2"));
  EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Cross-check against python's configparser on a generated file: every key
// python sees must read the same here, asked in another letter case, before
// and after a round of in-place writes.
std::string RandomToken(std::mt19937& rng, size_t minLen, size_t maxLen, std::string_view alphabet) {
  // Both bounds are inclusive, so the alphabet must not be empty.
  std::uniform_int_distribution<size_t> len(minLen, maxLen), pick(0, alphabet.size() - 1);
  std::string s(len(rng), ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// Flips ASCII letters only; other bytes stay, so the lookup tests case-insensitivity and nothing
// else.
std::string SwapCase(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::vector<std::array<std::string, 3>> PythonEntries(const fs::path& ini) {
  // The script uses ';' for comments and '=' as the sole delimiter. strict makes python fail on
  // duplicate sections or keys. configparser lowercases key names and strips values, which is why
  // keys come back lowercased. Records are split by 0x1E and fields by 0x1F, bytes the generator
  // never emits.
  const std::string script =
      "import configparser,sys\n"
      "cp=configparser.RawConfigParser(comment_prefixes=(';',),delimiters=('=',),strict=True)\n"
      "cp.read(sys.argv[1],encoding='utf-8')\n"
      "for s in cp.sections():\n"
      "  for k,v in cp.items(s):\n"
      "    sys.stdout.write(s+'\\x1f'+k+'\\x1f'+v+'\\x1e')\n";
  const std::string out = test::RunCommand("python3 -c " + test::ShellQuote(script) + " " +
                                           test::ShellQuote(ini.string()));
  std::vector<std::array<std::string, 3>> entries;
  std::stringstream records(out);
  std::string rec;
  while (std::getline(records, rec, '\x1e')) {
    std::array<std::string, 3> e;
    std::stringstream fields(rec);
    // Three fields per record: section, key and value, in that order.
    for (auto& f : e) std::getline(fields, f, '\x1f');
    entries.push_back(e);
  }
  return entries;
}

TEST(Ini, AgreesWithPythonConfigparser) {
  if (test::RunCommand("python3 -c 'print(1)'") != "1\n") GTEST_SKIP() << "python3 missing";
  // A fixed seed makes the generated file identical on every run.
  std::mt19937 rng(20240611);
  const std::string nameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string valueChars = nameChars + " ./\\-=:,()";
  std::string file = "; generated\r\n";
  size_t keyCount = 0;
  for (int s = 0; s < 8; ++s) {
    // The single digit right after "Sec" differs between sections, so section names stay distinct
    // even with the random tail added.
    file += "[Sec" + std::to_string(s) + RandomToken(rng, 0, 6, nameChars) + "]\r\n";
    for (int k = 0; k < 12; ++k, ++keyCount) {
      // The index behind the only '_' keeps keys unique in any letter case.
      const std::string key = RandomToken(rng, 1, 10, nameChars) + "_" + std::to_string(k);
      // The last key of each section may reach 400 characters, longer than the others' 40.
      const std::string value = RandomToken(rng, 0, k == 11 ? 400 : 40, valueChars);
      // The three separator layouts check that blanks around '=' are trimmed the same way as
      // python trims them.
      const char* eq = (k % 4 == 0) ? " = " : (k % 4 == 1 ? "=\t" : "=");
      // About one line in five ends in a bare LF among CRLF lines.
      file += key + eq + value + ((k + s) % 5 == 0 ? "\n" : "\r\n");
      if (k % 5 == 2) file += "; note " + RandomToken(rng, 0, 20, valueChars) + "\r\n";
    }
    file += "\r\n";
  }
  test::TempDir dir;
  const fs::path p = dir.WriteText("gen.ini", file);

  auto entries = PythonEntries(p);
  // 8 sections of 12 keys each give 96 entries, all of which python must see.
  ASSERT_EQ(entries.size(), keyCount);
  for (const auto& [section, key, value] : entries) {
    SCOPED_TRACE(section + "/" + key);
    // Both names are asked in swapped letter case, while the value must match python's exactly.
    EXPECT_EQ(ReadIniString(p, SwapCase(section), SwapCase(key), "<missing>"), value);
  }

  // Rewrite every third key in place and add new ones; python must agree again.
  std::map<std::pair<std::string, std::string>, std::string> expected;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto [section, key, value] = entries[i];
    // Every third entry is rewritten. The section is given in swapped case and the key as python
    // lowercased it, so the writer must match both without regard to case.
    if (i % 3 == 0) {
      value = "new value " + std::to_string(i);
      ASSERT_TRUE(WriteIniString(p, SwapCase(section), key, value));
    }
    expected[{section, key}] = value;
  }
  // A new section appended at the end raises the expected count to 97.
  ASSERT_TRUE(WriteIniString(p, "Added", "fresh", "1"));
  expected[{"Added", "fresh"}] = "1";
  const auto after = PythonEntries(p);
  // The size check guards the map lookups below; operator[] on a missing pair would insert an
  // empty value.
  ASSERT_EQ(after.size(), expected.size());
  for (const auto& [section, key, value] : after) {
    // The extra parentheses keep the braced pair from splitting the macro's arguments.
    EXPECT_EQ((expected[{section, key}]), value) << section << "/" << key;
    EXPECT_EQ(ReadIniString(p, section, key, "<missing>"), value);
  }
}

}  // namespace
}  // namespace tessaly
