#include "core/jsonjob.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "tests/support/mutation.h"

namespace tessaly {
namespace {

// One side of a JSON call: a job record with every image name and its own
// current user-data record.
struct Side {
  PackConfig config;
  UserDataInfo current;
  Side() { AddJsonImageNames(config); }
  JsonRecords records() { return {config, current}; }
  int Parse(std::string_view text) { return ParseJsonSetting(JsonSchemaTable(), records(), text); }
  std::string Print() { return PrintJsonSetting(JsonSchemaTable(), records()); }
};

UserDataInfo Item(std::string path, std::string name, std::string address = "",
                  int32_t size = kPackNotSet) {
  UserDataInfo item;
  item.path = std::move(path);
  item.name = std::move(name);
  item.address = std::move(address);
  item.size = size;
  return item;
}

std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// A job with chosen fields, and its printed form byte for byte.
void FillGoldenJob(PackConfig& config) {
  config.flashMap = "C:\\jobs\\flash map.ini";
  config.packMode = "MP OTA";
  config.icType = "6093E";
  config.images["Bank0 APP Image"] = {"app.bin", "0x00804000"};
  config.images["Bank1 OTA Header File"] = {"", "0x00900000"};
  config.otaHeader.version = "1.0.0.1";
  config.packet = {"pkt-abc.bin", 1234};
  config.output.path = "out";
  config.otaInfo.vid = "0x1234";
  config.otaInfo.dfuBlockSize = 4096;
  config.userData.push_back(Item("", "a.bin", "0x1000", 16));
  config.userData.push_back(Item("/p/b.bin", ""));
}

const std::string kGoldenJob = Lines({
    "{",
    "\t\"Flash Map\":\t\"C:\\\\jobs\\\\flash map.ini\",",
    "\t\"Pack Mode\":\t\"MP OTA\",",
    "\t\"IC Type\":\t\"6093E\",",
    "\t\"Files\":\t{",
    "\t\t\"OTA Header File\":\t{",
    "\t\t\t\"Version\":\t\"1.0.0.1\"",
    "\t\t},",
    "\t\t\"APP Image\":\t{",
    "\t\t\t\"Path\":\t\"app.bin\",",
    "\t\t\t\"Address\":\t\"0x00804000\"",
    "\t\t},",
    "\t\t\"OTA Header File Bank1\":\t{",
    "\t\t\t\"Address\":\t\"0x00900000\"",
    "\t\t}",
    "\t},",
    "\t\"Images\":\t{",
    "\t\t\"Bank0 APP Image\":\t{",
    "\t\t\t\"Path\":\t\"app.bin\",",
    "\t\t\t\"Address\":\t\"0x00804000\"",
    "\t\t},",
    "\t\t\"Bank0 OTA Header File\":\t{",
    "\t\t\t\"Version\":\t\"1.0.0.1\"",
    "\t\t},",
    "\t\t\"Bank1 OTA Header File\":\t{",
    "\t\t\t\"Address\":\t\"0x00900000\"",
    "\t\t}",
    "\t},",
    "\t\"Packet\":\t{",
    "\t\t\"Name\":\t\"pkt-abc.bin\",",
    "\t\t\"Size\":\t\"1234\"",
    "\t},",
    "\t\"Output\":\t{",
    "\t\t\"Path\":\t\"out\"",
    "\t},",
    "\t\"Amazon OTA Info\":\t{",
    "\t\t\"VID\":\t\"0x1234\",",
    "\t\t\"DFU Block Size\":\t\"4096\"",
    "\t},",
    "\t\"User Data\":\t[{",
    "\t\t\t\"Name\":\t\"a.bin\",",
    "\t\t\t\"Address\":\t\"0x1000\",",
    "\t\t\t\"Size\":\t\"16\"",
    "\t\t}, {",
    "\t\t\t\"Path\":\t\"/p/b.bin\"",
    "\t\t}]",
    "}",
});

TEST(JsonJob, PrintsChosenFieldsExactly) {
  Side side;
  FillGoldenJob(side.config);
  EXPECT_EQ(side.Print(), kGoldenJob);
}

TEST(JsonJob, GoldenTextReadsBackIntoTheSameFields) {
  Side side;
  ASSERT_EQ(side.Parse(kGoldenJob), 0);
  const PackConfig& c = side.config;
  EXPECT_EQ(c.flashMap, "C:\\jobs\\flash map.ini");
  EXPECT_EQ(c.packMode, "MP OTA");
  EXPECT_EQ(c.icType, "6093E");
  EXPECT_EQ(c.images.at("Bank0 APP Image").path, "app.bin");
  EXPECT_EQ(c.images.at("Bank0 APP Image").address, "0x00804000");
  EXPECT_EQ(c.images.at("Bank1 OTA Header File").address, "0x00900000");
  EXPECT_EQ(c.otaHeader.version, "1.0.0.1");
  EXPECT_TRUE(c.otaHeader.rsaPath.empty());
  EXPECT_EQ(c.packet.name, "pkt-abc.bin");
  EXPECT_EQ(c.packet.size, 1234);
  EXPECT_EQ(c.output.path, "out");
  EXPECT_EQ(c.otaInfo.vid, "0x1234");
  EXPECT_EQ(c.otaInfo.dfuBlockSize, 4096);
  ASSERT_EQ(c.userData.size(), 2u);
  EXPECT_EQ(c.userData[0].name, "a.bin");
  EXPECT_EQ(c.userData[0].size, 16);
  EXPECT_TRUE(c.userData[0].path.empty());
  EXPECT_EQ(c.userData[1].path, "/p/b.bin");
  // An element inherits the fields it lacks from the element before it.
  EXPECT_EQ(c.userData[1].name, "a.bin");
  EXPECT_EQ(c.userData[1].address, "0x1000");
  EXPECT_EQ(c.userData[1].size, 16);

  // Read back and printed again, the text is the same.
  Side again;
  FillGoldenJob(again.config);
  again.config.userData = {c.userData[0], Item("/p/b.bin", "")};
  EXPECT_EQ(again.Print(), kGoldenJob);
}

TEST(JsonJob, PrintEdgeCases) {
  Side empty;
  empty.config.icType.clear();
  EXPECT_EQ(empty.Print(), "{\n}");

  Side fresh;  // a new record holds only the default chip name
  EXPECT_EQ(fresh.Print(), "{\n\t\"IC Type\":\t\"6093C\"\n}");

  Side negative;
  negative.config.icType.clear();
  negative.config.packet.size = -1;
  EXPECT_EQ(negative.Print(), "{\n\t\"Packet\":\t{\n\t\t\"Size\":\t\"-1\"\n\t}\n}");

  // User-data elements with nothing set vanish, and so does the list.
  Side blank;
  blank.config.icType.clear();
  blank.config.userData.resize(2);
  EXPECT_EQ(blank.Print(), "{\n}");
}

TEST(JsonJob, KeysIgnoreAsciiCase) {
  const struct {
    const char* text;
    const char* icType;
    const char* appPath;
  } cases[] = {
      {R"({"ic type": "6013F"})", "6013F", ""},
      {R"({"IC TYPE": "6013F"})", "6013F", ""},
      {R"({"FILES": {"app image": {"PATH": "a.bin"}}})", "6093C", "a.bin"},
      {R"({"images": {"BANK0 APP IMAGE": {"path": "b.bin"}}})", "6093C", "b.bin"},
      {R"({"IC Type": "first", "ic type": "second"})", "first", ""},
  };
  for (const auto& c : cases) {
    Side side;
    EXPECT_EQ(side.Parse(c.text), 0) << c.text;
    EXPECT_EQ(side.config.icType, c.icType) << c.text;
    EXPECT_EQ(side.config.images.at("Bank0 APP Image").path, c.appPath) << c.text;
  }
}

TEST(JsonJob, IntegerTexts) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0x1000", 4096},
      {"0X1000", 4096},
      {"4096", 4096},
      {"", kPackNotSet},
      {"abc", 0},
      {"0xFFFFFFFF", 0x7FFFFFFF},
      {"0x80000000", 0x7FFFFFFF},
      {"-1", -1},
      {"+7", 7},
      {" 7", 7},
      {"12abc", 12},
      {"0x1g", 1},
      {"0x", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"-0x10", 0},  // the prefix counts only at the start
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseJsonInteger(c.text), c.value) << c.text;
    Side side;
    const std::string job =
        std::string(R"({"Amazon OTA Info": {"DFU Block Size": ")") + c.text + "\"}}";
    side.config.otaInfo.dfuBlockSize = 77;
    EXPECT_EQ(side.Parse(job), 0);
    EXPECT_EQ(side.config.otaInfo.dfuBlockSize, c.value) << c.text;
  }
}

TEST(JsonJob, MembersOfTheWrongTypeAreIgnored) {
  const char* values[] = {"4096", "true", "false", "null", "[\"x\"]", "{\"a\": \"x\"}"};
  for (const char* value : values) {
    Side side;
    side.config.icType = "keep";
    side.config.packet.size = 5;
    const std::string job =
        std::string(R"({"IC Type": )") + value + R"(, "Packet": {"Size": )" + value + "}}";
    EXPECT_EQ(side.Parse(job), 0) << value;
    EXPECT_EQ(side.config.icType, "keep") << value;
    EXPECT_EQ(side.config.packet.size, 5) << value;
  }

  // An object entry whose member is not an object reads nothing below it.
  Side side;
  EXPECT_EQ(side.Parse(R"({"Files": "x", "Packet": [{"Name": "n"}], "Output": {"Path": "o"}})"), 0);
  EXPECT_TRUE(side.config.packet.name.empty());
  EXPECT_EQ(side.config.output.path, "o");

  // Unknown keys are ignored; the bank 1 OTA header object has no version.
  EXPECT_EQ(side.Parse(R"({"Nope": 1, "Files": {"OTA Header File Bank1": {"Version": "9"}}})"), 0);
  EXPECT_TRUE(side.config.otaHeader.version.empty());
}

TEST(JsonJob, OtaHeaderKeysFillTheSameFieldsFromFilesAndImages) {
  Side side;
  ASSERT_EQ(side.Parse(R"({"Files": {"OTA Header File": {"Version": "1", "RSA Path": "k1"}}})"), 0);
  EXPECT_EQ(side.config.otaHeader.version, "1");
  EXPECT_EQ(side.config.otaHeader.rsaPath, "k1");
  ASSERT_EQ(side.Parse(R"({"Images": {"Bank0 OTA Header File": {"RSA Path": "k2"}}})"), 0);
  EXPECT_EQ(side.config.otaHeader.version, "1");
  EXPECT_EQ(side.config.otaHeader.rsaPath, "k2");
}

TEST(JsonJob, UserDataLists) {
  const struct {
    const char* label;
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"empty array empties the list", R"({"User Data": []})", {}},
      {"string empties the list", R"({"User Data": "x"})", {}},
      {"number empties the list", R"({"User Data": 7})", {}},
      {"null empties the list", R"({"User Data": null})", {}},
      {"members of an object are its elements",
       R"({"User Data": {"a": {"Name": "x"}, "b": {"Name": "y"}}})",
       {"x", "y"}},
      {"no member keeps the list", R"({"IC Type": "x"})", {"old"}},
      {"two elements in order", R"({"User Data": [{"Name": "a"}, {"Name": "b"}]})", {"a", "b"}},
      {"only the first named",
       R"({"User Data": [{"Name": "a", "Size": "1"}, {"Size": "2"}, {}]})",
       {"a", "a", "a"}},
  };
  for (const auto& c : cases) {
    Side side;
    side.config.userData.push_back(Item("", "old"));
    EXPECT_EQ(side.Parse(c.text), 0) << c.label;
    std::vector<std::string> names;
    for (const auto& item : side.config.userData) names.push_back(item.name);
    EXPECT_EQ(names, c.names) << c.label;
  }

  Side side;
  ASSERT_EQ(side.Parse(R"({"User Data": [{"Name": "a", "Size": "1"}, {"Size": "2"}, {}]})"), 0);
  EXPECT_EQ(side.config.userData[1].size, 2);
  EXPECT_EQ(side.config.userData[2].size, 2);
}

// A "User Data" of `count` elements: the first names a long path, the
// others are empty objects that inherit it (the shape that made the reader
// hold count copies of the path).
std::string UserDataText(size_t count, size_t pathLength, bool asObject = false) {
  std::string text = asObject ? R"({"User Data": {)" : R"({"User Data": [)";
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) text += ",";
    if (asObject) text += "\"e" + std::to_string(i) + "\": ";
    text += i == 0 ? R"({"Path": ")" + std::string(pathLength, 'p') + R"("})" : "{}";
  }
  return text + (asObject ? "}}" : "]}");
}

TEST(JsonJob, UserDataListsAreBoundedByTheDialogsRows) {
  const struct {
    const char* label;
    std::string text;
    int result;
    size_t elements;  // read into the list when the text is accepted
  } cases[] = {
      {"1024 elements parse", UserDataText(kMaxUserDataElements, 40), 0, kMaxUserDataElements},
      {"1025 elements are refused", UserDataText(kMaxUserDataElements + 1, 40), kJsonTooManyElements, 0},
      {"1025 members of an object are refused", UserDataText(kMaxUserDataElements + 1, 40, true),
       kJsonTooManyElements, 0},
      {"a 64 KiB mega-pack area of inheriting elements is refused", UserDataText(20000, 32000),
       kJsonTooManyElements, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Side side;
    side.config.packMode = "kept";
    side.config.userData.push_back(Item("", "old"));
    std::vector<std::string> traces;
    SetTraceSinkForTesting([&](std::string_view line) { traces.emplace_back(line); });
    test::AllocationWatch watch;
    // Not zero-terminated, as the JSON area of a mega pack is read.
    const int r = ParseJsonSetting(JsonSchemaTable(), side.records(), c.text);
    const size_t largest = watch.largest();
    SetTraceSinkForTesting({});
    ASSERT_EQ(r, c.result);
    if (r == 0) {
      ASSERT_EQ(side.config.userData.size(), c.elements);
      EXPECT_EQ(side.config.userData.back().path, side.config.userData.front().path);  // inherited
      EXPECT_TRUE(traces.empty());
    } else {
      // Refused before anything is read.
      ASSERT_EQ(side.config.userData.size(), 1u);
      EXPECT_EQ(side.config.userData[0].name, "old");
      EXPECT_EQ(side.config.packMode, "kept");
      EXPECT_EQ(traces, (std::vector<std::string>{
                            "JSON: \"User Data\" lists more than 1024 elements; the text is refused\n"}));
    }
    EXPECT_LE(largest, size_t{4} << 20);
  }

  // The process-wide reader of job files and mega-pack areas gives the same.
  const PackConfig saved = JsonReadConfig();
  const UserDataInfo savedCurrent = JsonCurrentUserData();
  const std::string refused = UserDataText(kMaxUserDataElements + 1, 8);
  EXPECT_EQ(JsonParseFunc(refused.c_str()), kJsonTooManyElements);
  EXPECT_EQ(JsonParseFunc(refused.data(), refused.size()), kJsonTooManyElements);
  const std::string accepted = UserDataText(kMaxUserDataElements, 8);
  EXPECT_EQ(JsonParseFunc(accepted.data(), accepted.size()), 0);
  EXPECT_EQ(JsonReadConfig().userData.size(), kMaxUserDataElements);
  JsonReadConfig() = saved;
  JsonCurrentUserData() = savedCurrent;
}

// The resident memory reading `text` adds, in KiB, measured in a child
// process so that no earlier peak of the test hides it; -1 when the child
// could not run. The child also checks that the last element inherited the
// first one's path without a copy of its bytes.
long ResidentGrowthOfReadingKiB(const std::string& text, size_t elements) {
  int channel[2];
  if (::pipe(channel) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(channel[0]);
    JsonSchemaTable();  // built once per process, before the baseline
    const auto peak = [] {
      struct rusage usage {};
      ::getrusage(RUSAGE_SELF, &usage);
      return static_cast<long>(usage.ru_maxrss);
    };
    const long before = peak();
    long growth = -1;
    {
      Side side;
      if (side.Parse(text) == 0) {
        // The job's own checks for image keys read the text again.
        JsonMembersWithoutEntry(JsonSchemaTable(), text, "root.Files");
        JsonMembersWithoutEntry(JsonSchemaTable(), text, "root.Images");
        const auto& list = side.config.userData;
        if (list.size() == elements && list.back().path == list.front().path &&
            list.back().path.SharesWith(list.front().path))
          growth = peak() - before;
      }
    }
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%ld", growth);
    const bool sent = n > 0 && ::write(channel[1], line, static_cast<size_t>(n)) == n;
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  char line[32] = {};
  const ssize_t got = ::read(channel[0], line, sizeof line - 1);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(line, nullptr, 10);
}

TEST(JsonJob, InheritedTextsAreSharedNotCopied) {
  // A 1 MiB path and 1023 elements that take it from the one before: a
  // reader that copied it would hold a GiB.
  const std::string text = UserDataText(kMaxUserDataElements, size_t{1} << 20);
  ASSERT_LT(text.size(), (size_t{1} << 20) + 4096);
  const long growth = ResidentGrowthOfReadingKiB(text, kMaxUserDataElements);
  ASSERT_GE(growth, 0) << "the child could not read the text";
  // A few copies of the text (the tree, the record) and the list itself.
  EXPECT_LT(growth, 16L * 1024) << growth << " KiB";

  // Sharing changes nothing a reader sees: a text given again, or one
  // element's own, is its own; the others inherit as before.
  Side side;
  ASSERT_EQ(side.Parse(R"({"User Data": [{"Path": "a", "Address": "0x1"}, {"Address": "0x2"},
                                          {"Path": "b"}, {}]})"),
            0);
  const auto& list = side.config.userData;
  ASSERT_EQ(list.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "0x1"}, {"a", "0x2"}, {"b", "0x2"}, {"b", "0x2"}};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].path, expected[i].first) << i;
    EXPECT_EQ(list[i].address, expected[i].second) << i;
  }
  EXPECT_TRUE(list[1].path.SharesWith(list[0].path));
  EXPECT_FALSE(list[2].path.SharesWith(list[1].path));
  // Assigning to one element leaves the others as they were.
  side.config.userData[3].path = "c";
  EXPECT_EQ(list[2].path, "b");
  EXPECT_EQ(side.current.path, "b");
}

TEST(JsonJob, CurrentUserDataCarriesOverFromWritingToReading) {
  // Read and write share the current element, as the process-wide records
  // do: an element read later inherits what the last written one left.
  UserDataInfo current;
  PackConfig writeSide;
  PackConfig readSide;
  writeSide.icType.clear();
  writeSide.userData.push_back(UserDataInfo{"w.bin", "w", "0x10", std::vector<uint8_t>{7, 8}, 2});
  PrintJsonSetting(JsonSchemaTable(), {writeSide, current});
  ASSERT_EQ(
      ParseJsonSetting(JsonSchemaTable(), {readSide, current}, R"({"User Data": [{"Name": "r"}]})"),
      0);
  ASSERT_EQ(readSide.userData.size(), 1u);
  EXPECT_EQ(readSide.userData[0].name, "r");
  EXPECT_EQ(readSide.userData[0].path, "w.bin");
  EXPECT_EQ(readSide.userData[0].size, 2);
  EXPECT_EQ(readSide.userData[0].data, (std::vector<uint8_t>{7, 8}));
}

TEST(JsonJob, ReadingTwiceWithoutResetKeepsEarlierValues) {
  Side side;
  ASSERT_EQ(side.Parse(R"({"Flash Map": "a.ini", "Pack Mode": "MP", "Packet": {"Size": "9"}})"), 0);
  ASSERT_EQ(side.Parse(R"({"Pack Mode": "OTA"})"), 0);
  EXPECT_EQ(side.config.flashMap, "a.ini");
  EXPECT_EQ(side.config.packMode, "OTA");
  EXPECT_EQ(side.config.packet.size, 9);

  side.config.Reset();
  ASSERT_EQ(side.Parse(R"({"Pack Mode": "CFU"})"), 0);
  EXPECT_TRUE(side.config.flashMap.empty());
  EXPECT_EQ(side.config.packet.size, kPackNotSet);
}

TEST(JsonJob, TextThatIsNotAnObjectReadsNothing) {
  const char* texts[] = {
      "",   "{",    "{\"IC Type\": \"x\"", "not json", "[{\"IC Type\": \"x\"}]", "\"IC Type\"",
      "42", "null",
  };
  for (const char* text : texts) {
    Side side;
    FillGoldenJob(side.config);
    EXPECT_EQ(side.Parse(text), kJsonNotAnObject) << text;
    EXPECT_EQ(side.Print(), kGoldenJob) << text;
    EXPECT_EQ(side.config.userData.size(), 2u) << text;
  }
}

// A refused text says what is wrong and where: the parser's stop as an
// offset and as line and column, the kind of a value that is no object,
// nesting beyond the parser's depth, an overlong list.
TEST(JsonJob, RefusedTextSaysWhatIsWrongAndWhere) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string deepInObject = "{\n\"a\": " + std::string(1000, '[') + std::string(1000, ']') + "}";
  const struct {
    const char* label;
    std::string text;
    int result;
    std::string why;
  } cases[] = {
      {"cut after a member", R"({"IC Type": "6093C", )", kJsonNotAnObject,
       "it is not JSON: the parser stopped at offset 20 (line 1, column 21), the last of its 21 bytes"},
      {"a wrong byte on line 2", "{\"IC Type\": \"6093C\",\n  \"Pack Mode\" \"MP\"}", kJsonNotAnObject,
       "it is not JSON: the parser stopped at offset 35 (line 2, column 15) of its 40 bytes"},
      {"a key that is no string, after brackets inside a string", R"({"a": "[[{{", x})", kJsonNotAnObject,
       "it is not JSON: the parser stopped at offset 15 (line 1, column 16), the last of its 16 bytes"},
      {"an array", "[1,2]", kJsonNotAnObject, "it holds a JSON array, not a JSON object"},
      {"a string", R"("IC Type")", kJsonNotAnObject, "it holds a JSON string, not a JSON object"},
      {"a number", "42", kJsonNotAnObject, "it holds a JSON number, not a JSON object"},
      {"null", "null", kJsonNotAnObject, "it holds JSON null, not a JSON object"},
      {"nothing but blanks", " \r\n", kJsonNotAnObject, "it is empty: no JSON object in it"},
      {"nothing", "", kJsonNotAnObject, "it is empty: no JSON object in it"},
      {"1001 levels", deep, kJsonNotAnObject,
       "it nests arrays and objects deeper than the 1000 levels the reader takes, at offset 1000 (line 1, "
       "column 1001) of its 2002 bytes"},
      {"1001 levels counting the object", deepInObject, kJsonNotAnObject,
       "it nests arrays and objects deeper than the 1000 levels the reader takes, at offset 1006 (line 2, "
       "column 1005) of its 2008 bytes"},
      {"too many user-data elements", UserDataText(kMaxUserDataElements + 1, 4), kJsonTooManyElements,
       "\"User Data\" lists more than 1024 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Side side;
    std::string why = "stale";
    EXPECT_EQ(ParseJsonSetting(JsonSchemaTable(), side.records(), c.text, &why), c.result);
    EXPECT_EQ(why, c.why);
  }
  // 1000 levels are read, and a text that is read leaves `why` as it was.
  Side side;
  std::string why = "kept";
  const std::string deepest = "{\"a\": " + std::string(999, '[') + std::string(999, ']') + "}";
  EXPECT_EQ(ParseJsonSetting(JsonSchemaTable(), side.records(), deepest, &why), 0);
  EXPECT_EQ(why, "kept");
  // The process-wide reader of job files gives the same.
  const PackConfig saved = JsonReadConfig();
  EXPECT_EQ(JsonParseFunc("[1,2]", 5, &why), kJsonNotAnObject);
  EXPECT_EQ(why, "it holds a JSON array, not a JSON object");
  JsonReadConfig() = saved;
}

TEST(JsonJob, ReadsTextThatIsNotZeroTerminated) {
  // The JSON area of a mega pack: the text, zero padding, then binary bytes,
  // with no terminator at the end of the buffer.
  const std::string json = R"({"IC Type": "6093D", "Packet": {"Name": "p.bin", "Size": "3"}})";
  std::vector<char> area(json.begin(), json.end());
  area.insert(area.end(), {'\0', '\0', '\x8d', '\x87'});
  Side side;
  ASSERT_EQ(side.Parse(std::string_view(area.data(), area.size())), 0);
  EXPECT_EQ(side.config.icType, "6093D");
  EXPECT_EQ(side.config.packet.size, 3);

  // A cut-off text reads nothing and stays inside its bounds.
  const std::vector<char> cut(json.begin(), json.begin() + 20);
  Side other;
  EXPECT_EQ(other.Parse(std::string_view(cut.data(), cut.size())), kJsonNotAnObject);
  EXPECT_EQ(other.config.icType, "6093C");
}

TEST(JsonJobGlobals, NullArgumentsAndTheProcessWideRecords) {
  PackConfig& read = JsonReadConfig();
  read.icType = "before";
  EXPECT_EQ(JsonParseFunc(nullptr), -1);
  EXPECT_EQ(JsonParseFunc(nullptr, 4), -1);
  // No bytes at all (an empty file read into an empty buffer) is refused
  // with its reason.
  std::string why;
  EXPECT_EQ(JsonParseFunc(nullptr, 0, &why), kJsonNotAnObject);
  EXPECT_EQ(why, "it is empty: no JSON object in it");
  EXPECT_EQ(read.icType, "before");
  EXPECT_EQ(JsonPrintFunc(nullptr), -1);

  EXPECT_EQ(JsonParseFunc(R"({"IC Type": "6013F", "Files": {"OEM Config": {"Path": "o.bin"}}})"),
            0);
  EXPECT_EQ(read.icType, "6013F");
  EXPECT_EQ(read.images.at("OEM Config").path, "o.bin");
  const char area[] = {'{', '}', '\x01'};
  EXPECT_EQ(JsonParseFunc(area, 2), 0);
  EXPECT_EQ(JsonParseFunc("oops"), kJsonNotAnObject);
  EXPECT_EQ(read.icType, "6013F");

  PackConfig& write = JsonWriteConfig();
  write.icType = "6093D";
  write.packet = {"p.bin", 100};
  std::string text = "stale";
  const int length = JsonPrintFunc(&text);
  EXPECT_EQ(text,
            "{\n\t\"IC Type\":\t\"6093D\",\n\t\"Packet\":\t{\n\t\t\"Name\":\t\"p.bin\",\n"
            "\t\t\"Size\":\t\"100\"\n\t}\n}");
  EXPECT_EQ(length, static_cast<int>(text.size()));
}

// The job text cut at every length, deeply nested, and mutated a few
// thousand times (bytes and JSON tokens): each read gives 0 or
// kJsonNotAnObject and stays inside the text, which has no terminator.
TEST(JsonJobGlobals, MutatedJobTextsReadOrFailCleanly) {
  const PackConfig savedConfig = JsonReadConfig();
  const UserDataInfo savedUser = JsonCurrentUserData();
  test::AllocationWatch watch;
  size_t read = 0;
  const auto parse = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    JsonReadConfig() = savedConfig;
    JsonCurrentUserData() = savedUser;
    // Exactly the text's bytes, so the sanitizer sees any byte read past it.
    const auto text = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), text.get());
    watch.Reset();
    const int r = JsonParseFunc(text.get(), bytes.size());
    EXPECT_TRUE(r == 0 || r == kJsonNotAnObject) << what << ": " << r;
    EXPECT_LE(watch.largest(), size_t{1} << 20) << what;
    if (r == 0) ++read;
  };
  const std::vector<uint8_t> golden(kGoldenJob.begin(), kGoldenJob.end());
  for (size_t length = 0; length <= golden.size(); ++length) {
    parse(std::vector<uint8_t>(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(length)),
          "cut at " + std::to_string(length));
  }
  for (const char* open : {"[", "{\"User Data\":", "{\"Files\":"}) {
    std::string deep;
    for (int i = 0; i < 3000; ++i) deep += open;
    parse(std::vector<uint8_t>(deep.begin(), deep.end()), std::string("nested ") + open);
  }

  const std::string tokens[] = {"{",   "}",      "[",     "]",       "\"",          ":",
                                ",",   "\\",     "\\u",   "\\uD800", "\\uDC00\\u", "0x",
                                "-",   "1e999",  "null",  "true",    "\"\"",        std::string(1, '\0'),
                                "\xC3", "\xFF",  "\"User Data\": [{\"Name\": \"x\"}, 1, [], {}],",
                                "\"Size\": \"0xFFFFFFFFFFFF\",", "\"Packet\": {\"Name\": 7},"};
  std::mt19937 rng(41);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = golden;
    std::string what = "random " + std::to_string(round) + ":";
    const size_t count = 1 + test::Below(rng, 4);
    for (size_t m = 0; m < count; ++m) test::MutateOnce(bytes, rng, what, tokens);
    parse(bytes, what);
  }
  EXPECT_GT(read, 0u);
  JsonReadConfig() = savedConfig;
  JsonCurrentUserData() = savedUser;
}

// What the reader passes over in a job file is named, one line each, at its
// full place; what it reads as the table means gives no line.
TEST(JsonJobKeyWarnings, NameEveryKeyAndKindTheReaderPassesOver) {
  constexpr std::string_view kImageObjects[] = {"root.Files", "root.Images"};
  const struct {
    const char* label;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a job of every kind, spelt right", std::string(kGoldenJob), {}},
      {"keys in another letter case", R"({"output": {"PATH": "o"}, "ic type": "6093D", "USER DATA": [{"path": "u"}]})",
       {}},
      {"a second member of a name is left as the reader leaves it",
       R"({"Output": {"Path": "o"}, "OUTPUT": "x"})", {}},
      {"an output folder given as a string", R"({"Output": "dir"})",
       {R"("Output": a JSON string where a JSON object is expected (ignored))"}},
      {"files given as a list", R"({"Files": [{"Path": "a.bin"}]})",
       {R"("Files": a JSON array where a JSON object is expected (ignored))"}},
      {"a misspelt top key", R"({"Outptu": {"Path": "o"}})", {R"("Outptu": unknown key (ignored))"}},
      {"an unknown key in an object", R"({"Output": {"Folder": "o", "Path": "o"}})",
       {R"("Output" "Folder": unknown key (ignored))"}},
      {"an unknown key in an image object",
       R"({"Images": {"Bank0 APP Image": {"Path": "a.bin", "Adress": "0x0080E000"}}})",
       {R"("Images" "Bank0 APP Image" "Adress": unknown key (ignored))"}},
      {"only the bank 0 OTA header object takes a version",
       R"({"Files": {"OTA Header File": {"Version": "1"}, "OTA Header File Bank1": {"Version": "1"}}})",
       {R"("Files" "OTA Header File Bank1" "Version": unknown key (ignored))"}},
      {"image names are the caller's to judge", R"({"Images": {"Bank0 APP": {"Path": "a.bin"}}, "Files": {"X": {}}})",
       {}},
      {"a number where a text is read", R"({"Amazon OTA Info": {"DFU Block Size": 4096}})",
       {R"("Amazon OTA Info" "DFU Block Size": a JSON number where a JSON string is expected (ignored))"}},
      {"texts of every other kind",
       R"({"Pack Mode": ["MP"], "IC Type": null, "Flash Map": true, "Packet": {"Name": {}}})",
       {R"("Pack Mode": a JSON array where a JSON string is expected (ignored))",
        R"("IC Type": JSON null where a JSON string is expected (ignored))",
        R"("Flash Map": a JSON boolean where a JSON string is expected (ignored))",
        R"("Packet" "Name": a JSON object where a JSON string is expected (ignored))"}},
      {"user data as an object", R"({"User Data": {"a": {"Path": "u"}, "b": {"Pth": "v"}}})",
       {R"("User Data": a JSON object where a JSON array is expected (its members are read as the elements))",
        R"("User Data" element 2 "Pth": unknown key (ignored))"}},
      {"user data as a string", R"({"User Data": "u.bin"})",
       {R"("User Data": a JSON string where a JSON array is expected (read as an empty list))"}},
      {"user data elements that are no objects, or hold unknown keys",
       R"({"User Data": [{"Path": "u", "Adress": "1"}, "v.bin", 7]})",
       {R"("User Data" element 1 "Adress": unknown key (ignored))",
        R"("User Data" element 2: a JSON string where a JSON object is expected (read as an element without keys of its own))",
        R"("User Data" element 3: a JSON number where a JSON object is expected (read as an element without keys of its own))"}},
      {"in the text's order", R"({"Zed": 1, "Output": "o", "Abc": {"Path": "p"}})",
       {R"("Zed": unknown key (ignored))", R"("Output": a JSON string where a JSON object is expected (ignored))",
        R"("Abc": unknown key (ignored))"}},
      {"control bytes of a key are shown escaped", "{\"Out\\nput\\u001b\": 1}",
       {R"("Out\nput\x1b": unknown key (ignored))"}},
      {"no JSON object", R"(["Output"])", {}},
      {"no JSON", R"({"Outptu": )", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(JsonJobKeyWarnings(JsonSchemaTable(), c.text, kImageObjects), c.lines);
  }
  // Every key of the table, as the writer prints it, is read as it is.
  Side every;
  FillGoldenJob(every.config);
  for (auto& [name, image] : every.config.images) image = {name + ".bin", "0x00801000"};
  every.config.otaHeader.rsaPath = "key.pem";
  every.config.otaInfo.version = "1";
  every.config.otaInfo.pid = "2";
  every.config.output.name = "n";
  const std::string printed = every.Print();
  EXPECT_NE(printed.find("\"APP Data 6 Bank1\""), std::string::npos);
  EXPECT_EQ(JsonJobKeyWarnings(JsonSchemaTable(), printed), std::vector<std::string>{});
  // Without the caller's own check, an unknown image name is named too.
  EXPECT_EQ(JsonJobKeyWarnings(JsonSchemaTable(), R"({"Images": {"Bank0 APP": {"Path": "a.bin"}}})"),
            std::vector<std::string>{R"("Images" "Bank0 APP": unknown key (ignored))"});
}

// The lines say what the reader does with a list that is no array, or an
// element that is no object: they must stay true of the reader.
TEST(JsonJobKeyWarnings, ListLinesTellWhatTheReaderDoes) {
  const struct {
    const char* text;
    std::vector<std::string> paths;  // the elements the reader makes
  } cases[] = {
      {R"({"User Data": {"a": {"Path": "u"}, "b": {"Path": "v"}}})", {"u", "v"}},  // members read as the elements
      {R"({"User Data": "u.bin"})", {}},                                          // read as an empty list
      {R"({"User Data": [{"Path": "u"}, "v.bin"]})", {"u", "u"}},  // an element without keys of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Side side;
    side.config.userData.push_back(Item("old", "old"));
    ASSERT_EQ(side.Parse(c.text), 0);
    std::vector<std::string> paths;
    for (const UserDataInfo& item : side.config.userData) paths.push_back(item.path.str());
    EXPECT_EQ(paths, c.paths);
    EXPECT_FALSE(JsonJobKeyWarnings(JsonSchemaTable(), c.text).empty());
  }
}

// A file of stray keys gives a bounded number of lines, the last counting
// what is not listed; exactly the bound lists them all.
TEST(JsonJobKeyWarnings, LinesAreBounded) {
  const auto strayKeys = [](size_t count) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 1";
    return text + "}";
  };
  const std::vector<std::string> all = JsonJobKeyWarnings(JsonSchemaTable(), strayKeys(kMaxJsonKeyWarnings));
  ASSERT_EQ(all.size(), kMaxJsonKeyWarnings);
  EXPECT_EQ(all.back(), "\"k" + std::to_string(kMaxJsonKeyWarnings - 1) + "\": unknown key (ignored)");
  const std::vector<std::string> many = JsonJobKeyWarnings(JsonSchemaTable(), strayKeys(100000));
  ASSERT_EQ(many.size(), kMaxJsonKeyWarnings);
  EXPECT_EQ(many[kMaxJsonKeyWarnings - 2], "\"k" + std::to_string(kMaxJsonKeyWarnings - 2) + "\": unknown key (ignored)");
  EXPECT_EQ(many.back(),
            "... and " + std::to_string(100000 - kMaxJsonKeyWarnings + 1) + " more unknown keys or values of the wrong kind");
}

}  // namespace
}  // namespace tessaly
