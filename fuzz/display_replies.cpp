// What display servers and the authority file give the display check, read
// by its pure readers: the first byte chooses the reader (0 the X authority
// file, 1 the X setup reply, 2 the same when no more bytes come, 3 the
// Wayland events), the second a cut point. A decision taken on the bytes up
// to the cut must stand on the whole input, and every reason is one line.
#include <string>
#include <string_view>

#include "fuzz/fuzzsupport.h"
#include "platform/displayprobe.h"

namespace {

using tessaly::ServerAnswer;

bool OneLineOfText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

void CheckAnswer(const ServerAnswer& answer) {
  tessaly::fuzz::Check(OneLineOfText(answer.reason), "a reason with a control byte");
  const bool hasReason = answer.state == ServerAnswer::State::kRefused || answer.state == ServerAnswer::State::kMalformed;
  tessaly::fuzz::Check(hasReason == !answer.reason.empty(), "a reason where none belongs, or none where one does");
}

void CheckStable(const ServerAnswer& early, const ServerAnswer& whole) {
  if (early.state == ServerAnswer::State::kIncomplete) return;
  tessaly::fuzz::Check(early.state == whole.state && early.reason == whole.reason,
                       "more bytes changed an answer already decided");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::fuzz::FuzzInput input(data, size);
  const uint8_t reader = input.U8();
  const uint8_t cutByte = input.U8();
  const auto rest = input.Rest();
  const std::string_view bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
  const std::string_view early = bytes.substr(0, bytes.size() * cutByte / 255);
  switch (reader % 4) {
    case 0: {
      size_t encoded = 0;
      for (const tessaly::XAuthEntry& e : tessaly::ParseXAuthority(bytes))
        encoded += 10 + e.address.size() + e.number.size() + e.name.size() + e.data.size();
      tessaly::fuzz::Check(encoded <= bytes.size(), "entries larger than the file");
      break;
    }
    case 1:
    case 2: {
      const bool ended = reader % 4 == 2;
      const ServerAnswer whole = tessaly::ParseX11SetupReply(bytes, ended);
      CheckAnswer(whole);
      tessaly::fuzz::Check(whole.state != ServerAnswer::State::kIncomplete || bytes.size() < 8 + 4 * 65535,
                           "a reply longer than any setup reply is still incomplete");
      if (!ended) CheckStable(tessaly::ParseX11SetupReply(early), whole);
      break;
    }
    default: {
      const ServerAnswer whole = tessaly::ParseWaylandAnswer(bytes);
      CheckAnswer(whole);
      CheckStable(tessaly::ParseWaylandAnswer(early), whole);
    }
  }
  return 0;
}
