#include "platform/showntext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tessaly {
namespace {

using namespace std::string_literals;

TEST(ShownName, ControlsAreEscapedAndEveryOtherBytePrintsAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      // Names without control bytes print as they are, byte for byte.
      {"", ""},
      {"/tmp/set/bank0_app-0123.bin", "/tmp/set/bank0_app-0123.bin"},
      {"/tmp/my set/app image (2).bin", "/tmp/my set/app image (2).bin"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.bin", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.bin"},
      {"C:\\fw\\app.bin", "C:\\fw\\app.bin"},        // a backslash is no control
      {"a\\x1b.bin", "a\\x1b.bin"},                  // nor is a name that looks escaped
      {"latin1-caf\xe9 \xff.bin", "latin1-caf\xe9 \xff.bin"},  // no UTF-8, no control either
      {" lead and trail ", " lead and trail "},
      // Line breaks and tabs.
      {"u d\nx.bin", "u d\\nx.bin"},
      {"a\r\nb", "a\\r\\nb"},
      {"a\tb", "a\\tb"},
      // Terminal controls: ESC sequences, BEL, backspace, NUL, DEL.
      {"odd\x1b[2Jname\nx.bin", "odd\\x1b[2Jname\\nx.bin"},
      {"u d\nx\x1b[1m.bin", "u d\\nx\\x1b[1m.bin"},
      {"\x07\x08\x0b\x0c\x1f", "\\x07\\x08\\x0b\\x0c\\x1f"},
      {"nul\0x"s, "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      // C1 controls, encoded in UTF-8 or as lone bytes.
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},
      {"nel\xc2\x85", "nel\\xc2\\x85"},
      {"csi\x9b" "2J", "csi\\x9b2J"},
      {"cut\xe2\x9b", "cut\xe2\\x9b"},  // a cut sequence: its lone C1 byte still is one
      // Separators that end a line in the log pane.
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(ShownName(name), shown) << shown;
    // Whatever the name, what is printed holds no byte that controls a terminal.
    for (const char c : ShownName(name)) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << shown;
    }
  }
}

TEST(ShownName, ShownBytesAlsoEscapesBackslashesAndWhatIsNoUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\fw", "C:\\\\fw"},
      {"latin1-caf\xe9", "latin1-caf\\xe9"},
      {"odd\x1b[2J\n", "odd\\x1b[2J\\n"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ShownBytes(text), shown) << shown;
}

TEST(ShownName, ShownNonUtf8BytesNamesTheBytesOfNoCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain-0123.bin caf\xc3\xa9", ""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80\x1b\n", ""},  // UTF-8 and controls are characters
      {"a\x85" "b", "\\x85"},                       // a lone continuation byte
      {"a\xff\xfe.bin", "\\xff\\xfe"},
      {"a\xc0\xaf.bin", "\\xc0\\xaf"},               // an overlong '/'
      {"cut\xe2\x82", "\\xe2\\x82"},                 // a sequence cut short
      {"s\xed\xa0\x80", "\\xed\\xa0\\x80"},           // an encoded surrogate
      {"\xe9t\xe9", "\\xe9\\xe9"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ShownNonUtf8Bytes(text), shown) << shown;
}

}  // namespace
}  // namespace tessaly
