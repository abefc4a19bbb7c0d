/*
 * The shared fuzz helpers, implemented. FuzzInput cuts fields from the front of an input and reads
 * zeros past its end. Scratch rebuilds ./scratch for each input and, on destruction, checks what
 * appeared there. The packet helpers turn an input into an operator's slots and tail, turn a built
 * packet back into such an input, and drive the unpack steps. RunUnpackSteps plans first and
 * writes only when planning returns 0.
 */
#include "fuzz/fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/files.h"
#include "platform/utf16.h"

namespace tessaly::fuzz {

namespace fs = std::filesystem;

void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  // Aborting rather than exiting makes the engine record a crash together with its input.
  std::abort();
}

// At the end it returns 0 without advancing, so every later read also gives 0.
uint8_t FuzzInput::U8() { return empty() ? 0 : bytes_[pos_++]; }

uint16_t FuzzInput::U16() {
  // The low byte is read in its own statement because two U8 calls in one expression have no fixed
  // order; bytes 0x34 0x12 give 0x1234.
  const uint8_t low = U8();
  return static_cast<uint16_t>(low | (U8() << 8));
}

std::span<const uint8_t> FuzzInput::Bytes(size_t n) {
  // A request beyond the end takes what remains: asking for 10 with 3 left returns 3 bytes.
  const size_t take = std::min(n, remaining());
  const auto bytes = bytes_.subspan(pos_, take);
  pos_ += take;
  return bytes;
}

std::string FuzzInput::Text(size_t n) {
  const auto bytes = Bytes(n);
  return std::string(bytes.begin(), bytes.end());
}

std::string FuzzInput::TextUntilZero() {
  std::string text;
  while (!empty()) {
    const uint8_t c = U8();
    // The 0 byte is consumed but not kept.
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// ---- Scratch folder ---------------------------------------------------------

namespace {

// The names directly inside `folder`.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // Errors are ignored: a folder that cannot be listed gives an empty set, which the tidy check
  // then rejects.
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

Scratch::Scratch(Output output)
    : root_(fs::current_path() / "scratch"), in_(root_ / "in"), out_(root_ / "a" / "out"), output_(output) {
  std::error_code ec;
  // Leftovers of the previous input are removed first; create_directories then also makes scratch
  // and scratch/a.
  fs::remove_all(root_, ec);
  fs::create_directories(in_);
  fs::create_directories(out_);
}

Scratch::~Scratch() {
  std::set<std::string> besideOut{"out"};
  if (!beside_.empty()) besideOut.insert(beside_);
  // scratch must hold exactly "a" and "in", and "a" exactly "out" plus the one file written beside
  // it.
  const bool tidy = Entries(root_) == std::set<std::string>{"a", "in"} && Entries(root_ / "a") == besideOut;
  if (!tidy) Fail("a file or folder appeared outside the output folder");
  // A symlink counts as neither a file nor a folder, even when it points at one.
  const auto isFile = [](const fs::directory_entry& e) { return !e.is_symlink() && e.is_regular_file(); };
  const auto isFolderOfFiles = [&](const fs::directory_entry& e) {
    if (e.is_symlink() || !e.is_directory()) return false;
    for (const auto& inner : fs::directory_iterator(e.path())) {
      if (!isFile(inner)) return false;
    }
    return true;
  };
  for (const auto& e : fs::directory_iterator(out_)) {
    // Folders are allowed one level deep, holding regular files only, and only for
    // kFilesAndFolders.
    if (!isFile(e) && !(output_ == Output::kFilesAndFolders && isFolderOfFiles(e))) {
      Fail("the output folder holds something other than a file");
    }
  }
}

fs::path Scratch::WriteInput(const std::string& name, std::span<const uint8_t> bytes) const {
  const fs::path path = in_ / name;
  if (!WriteFileChecked(path, bytes)) Fail("cannot write an input file into the scratch folder");
  return path;
}

fs::path Scratch::WriteBesideOutput(const std::string& name, std::span<const uint8_t> bytes) {
  const fs::path path = root_ / "a" / name;
  // A second beside file, or one named "out", which would collide with the output folder, is a
  // finding.
  if (!beside_.empty() || name == "out" || !WriteFileChecked(path, bytes)) {
    Fail("cannot write a file beside the output folder");
  }
  beside_ = name;
  return path;
}

// ---- Packets ------------------------------------------------------------------

void HandPacketInput(FuzzInput& input, CBasePackOper& oper) {
  // The slot number is reduced modulo the smaller of the operator's image count (taken as at least
  // 1) and its number of slots.
  const size_t loop = static_cast<size_t>(std::max(oper.GetMaxImageCount(), 1));
  const size_t count = input.U8();
  // A slot named twice keeps the bytes given last; the loop also stops when the input runs out.
  for (size_t k = 0; k < count && !input.empty(); ++k) {
    ImageSlot& slot = oper.images.at(input.U8() % std::min(loop, oper.images.size()));
    const size_t length = input.U16();
    const auto bytes = input.Bytes(length);
    slot.data.assign(bytes.begin(), bytes.end());
    // The size is what was actually taken, so a length the input cannot fill gives the shorter
    // size.
    slot.size = static_cast<uint32_t>(bytes.size());
  }
  const auto tail = input.Rest();
  oper.tailData.assign(tail.begin(), tail.end());
}

std::vector<uint8_t> TailWithLayoutElement(const CBasePackOper& built) {
  std::vector<uint8_t> tail = built.tailData;
  if (!built.HasFlashMap()) return tail;
  const auto element = Utf8ToUtf16Le("|" + built.flashMapName + ":");
  if (!element) return tail;  // the packet writer refuses such a name
  tail.insert(tail.end(), element->begin(), element->end());
  tail.insert(tail.end(), built.flashMapData.begin(), built.flashMapData.end());
  return tail;
}

std::vector<uint8_t> EncodePacketInput(const CBasePackOper& built) {
  // out[0] counts the encoded slots; empty slots, and any whose stored image does not fit a u16
  // length, are skipped.
  std::vector<uint8_t> out{0};
  for (size_t slot = 0; slot < built.images.size(); ++slot) {
    const auto stored = built.images[slot].StoredImage();
    if (built.images[slot].size == 0 || stored.size() > 0xFFFF) continue;
    ++out[0];
    out.push_back(static_cast<uint8_t>(slot));
    // The length is little-endian, as FuzzInput::U16 reads it back.
    out.push_back(static_cast<uint8_t>(stored.size()));
    out.push_back(static_cast<uint8_t>(stored.size() >> 8));
    out.insert(out.end(), stored.begin(), stored.end());
  }
  const auto tail = TailWithLayoutElement(built);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

void RunUnpackSteps(CBasePackOper& oper) {
  PacketUnpackPlan plan;
  const int checked = oper.CheckSubImagesOfPacket(kFuzzChipFlash, plan);
  // Results are 0 or a negative code, and a refusal must carry a cause.
  Check(checked <= 0, "CheckSubImagesOfPacket returned a positive result");
  if (checked != 0) {
    Check(!plan.cause.empty(), "an unpack refused a packet without saying why");
    return;
  }
  // The Scratch is made only after planning passes; its destructor checks the output folder when
  // the function returns.
  const Scratch scratch;
  Check(oper.SaveCheckedSubImages(plan, scratch.out().string()) <= 0,
        "SaveCheckedSubImages returned a positive result");
  // The whole Unpack then also runs on the same operator, into the same folder.
  Check(oper.Unpack(scratch.out().string()) <= 0, "Unpack returned a positive result");
}

SmallBaseOper::SmallBaseOper() {
  headerSize = 512;
  for (const auto& [name, slot] : {std::pair{"Config", 1}, std::pair{"App", 3}, std::pair{"Data", 7}}) {
    fileTypeMap[name].slot = slot;
  }
}

int SmallBaseOper::GetImageFlashAddress(const std::string&, uint32_t& address) const {
  // Every image gets kUnsetAddress and success, whatever its name.
  address = kUnsetAddress;
  return 0;
}

}  // namespace tessaly::fuzz
