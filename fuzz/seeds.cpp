// Writes the seed inputs of every fuzz target, made at build time by the
// test fixture builders and the program's own writers:
//   fuzz_seeds <folder>   -> <folder>/<target>/<seed name>
// Nothing here is committed as bytes; the seeds follow the code.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/chipcontrols.h"
#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/packetread.h"
#include "core/jsonjob.h"
#include "core/packdata.h"
#include "corbelle/avltable.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/maindialog.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn1packoper.h"
#include "operators/tirn2packoper.h"
#include "operators/tirn4packoper.h"
#include "ota/otagenerators.h"
#include "ota/otaheaderfile.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/md5.h"
#include "platform/utf16.h"
#include "tests/ota/keyfixtures.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::ImageBuilder;

fs::path g_root;
bool g_ok = true;

// The unpack command target's -max_len (fuzz/CMakeLists.txt).
constexpr size_t kUnpackCommandMaxLen = 65536;

void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_root / target;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!WriteFileChecked(folder / name, bytes)) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
    g_ok = false;
  }
}

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Le16(size_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(size_t v) { return Concat({Le16(v & 0xFFFF), Le16(v >> 16)}); }

// A payload whose first byte is the chip byte a Tirn2-family file check
// expects, and whose control word does not carry the compression mark.
Bytes Payload(size_t size, uint32_t seed, uint8_t chipByte) {
  Bytes bytes = test::CodeLikeBytes(size, seed);
  if (!bytes.empty()) bytes[0] = chipByte;
  if (bytes.size() >= 4) bytes[3] &= 0x1F;
  return bytes;
}

// One image file of the Tirn2 family, as an image tool makes it.
struct ImageFile {
  std::string type;
  std::string name;
  Bytes bytes;
  bool compress = false;
};

std::vector<ImageFile> FamilyImages(uint8_t chipByte, size_t appSize) {
  return {
      {"Bank0 APP Image", "app.bin",
       ImageBuilder().BinId(0x0300).Version(1, 2, 3, 4).Record(32, {0x00, 0x02, 1, 0, 0, 0})
           .Record32(19, 0x0080E000).Payload(Payload(appSize, 1, chipByte)).Trailing({1, 2, 3, 4, 5}).Bytes(),
       true},
      {"Bank0 ROM Patch Image", "patch.bin",
       ImageBuilder(0xFF).BinId(0x0200).Version(1, 0, 0, 0).Byte(34, 2).Payload(Payload(300, 2, chipByte)).Bytes()},
      {"Bank0 APP Data1 File", "data_a.bin", ImageBuilder().BinId(0x0901).Payload(Payload(200, 3, chipByte)).Bytes()},
      {"Bank0 APP Data1 File", "data_b.bin",
       ImageBuilder().BinId(0x0901).Payload(Payload(41, 4, chipByte)).Trailing({9, 8, 7, 6, 5, 4, 3}).Bytes()},
  };
}

const Bytes kLayout = FromText("[HighLevel]\r\nBANK0_APP_ADDR=0x0080E000\r\nBANK0_APP_SIZE=0x17000\r\n");

// Loads the files into `oper` and builds its packet data; false on failure.
bool Pack(const test::TempDir& dir, CBasePackOper& oper, const std::vector<ImageFile>& files, bool layout) {
  for (const ImageFile& f : files) {
    const fs::path path = dir.Write("in/" + f.name, f.bytes);
    if (oper.LoadImageFile(f.type, path.string()) != 0) return false;
    if (f.compress) oper.SetImageCompress(f.type);
  }
  if (layout && oper.LoadFlashMapFile(dir.Write("in/flash map.ini", kLayout).string()) != 0) return false;
  return oper.BuildPacketData() == 0;
}

// A packet seed must split with a fresh operator, or fuzzing starts shallow.
void ExpectSplits(CBasePackOper&& reader, const Bytes& seed, const char* what) {
  fuzz::FuzzInput input(seed.data(), seed.size());
  fuzz::HandPacketInput(input, reader);
  if (reader.GetSubImageNameFromPacket() != 0) {
    std::fprintf(stderr, "fuzz_seeds: the %s packet seed does not split\n", what);
    g_ok = false;
  }
}

// The image types of an operator's layout, in the order the pack round trip
// indexes them.
std::vector<std::string> TypesOf(const CBasePackOper& oper) {
  std::vector<std::string> types;
  for (const auto& [name, row] : oper.fileTypeMap) types.push_back(name);
  return types;
}

// The pack round trip's input for these files.
Bytes PackInput(uint8_t generation, const std::vector<std::string>& types, const std::vector<ImageFile>& files,
                bool layout) {
  Bytes out{generation};
  const auto add = [&](size_t typeIndex, uint8_t flags, const std::string& name, const Bytes& bytes) {
    out.push_back(static_cast<uint8_t>(typeIndex));
    out.push_back(flags);
    out.push_back(static_cast<uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)});
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  for (const ImageFile& f : files) {
    const size_t index = static_cast<size_t>(std::find(types.begin(), types.end(), f.type) - types.begin());
    add(index, f.compress ? 1 : 0, f.name, f.bytes);
  }
  if (layout) add(0, 2, "flash map.ini", kLayout);
  return out;
}

// The packet file the packet writer makes of a built operator and, with
// user data, the mega pack beside it (each empty when not written).
struct PacketFiles {
  Bytes packet;
  Bytes mega;
};

PacketFiles WritePacketFiles(CBasePackOper& oper, int32_t chip, const std::vector<UserDataInfo>& userData) {
  test::TempDir dir;
  CPackData pack(oper);
  pack.SetChipCode(chip);
  pack.SetOutputPath((dir / "P.bin").string());
  pack.SetMD5Callback([](const uint8_t* data, uint32_t length, std::string& md5) {
    md5 += Md5Hex({data, length});
    return 0;
  });
  ImageBitmap selection;
  for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
    if (oper.images[slot].size != 0) selection.Set(static_cast<int32_t>(slot));
  }
  JsonWriteConfig().userData = userData;
  PacketFiles files;
  if (pack.WritePacket(selection) == 0) {
    files.packet = ReadWholeFile(pack.packetPath()).value_or(Bytes{});
    if (pack.megaPackOutcome() == MegaPackOutcome::kWritten) {
      files.mega = ReadWholeFile(pack.megaPackPath()).value_or(Bytes{});
    }
  }
  JsonWriteConfig().userData.clear();
  return files;
}

// The packet `packet` of `chip` with its compressed slot, the one that holds
// `file` alone, replaced by genuine blocks of zeros that claim one byte
// more than the chip's largest flash, the file's tail entry confirming the
// claim: the smallest kind of packet the unpack refuses for its claim.
// Empty when the packet has no such slot.
Bytes ClaimBeyondTheFlash(const Bytes& packet, int32_t chip, const std::string& file) {
  const size_t indicatorLen = PacketIndicatorLen(chip);
  PacketView view;
  if (ReadImagePacket(packet, indicatorLen, ExpectedPacketChipByte(chip), view) != PacketReadResult::kOk) return {};
  const uint64_t claim = LargestFlashBytes(chip) + 1;
  // The head of a genuine compressed image, then blocks of 21 stored bytes
  // (a stream header and 8 bytes that are no LZMA data) that each claim a
  // whole block: the claim is weighed from the block headers alone.
  const uint64_t blocks = (claim + kCompressBlockSize - 1) / kCompressBlockSize;
  const uint32_t lastLen = static_cast<uint32_t>(claim - (blocks - 1) * kCompressBlockSize);
  const Bytes zeros(kCompressBlockSize, 0);
  Bytes packed(CompressedImageBound(static_cast<uint32_t>(zeros.size())));
  uint32_t packedLen = 0;
  if (CompressImage(zeros, packed, packedLen) != kCompressOk) return {};
  Bytes bomb(packed.begin(), packed.begin() + kCompressedHeadSize);
  Bytes fake = {0x5D, 0x00, 0x10, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0};
  fake.insert(fake.end(), 8, 0xFF);
  for (uint64_t k = 0; k < blocks; ++k) {
    const bool last = k + 1 == blocks;
    bomb.insert(bomb.end(), packed.begin() + kCompressedHeadSize, packed.begin() + kCompressedHeadSize + 2);
    const Bytes fields = Concat({Le16(kBlockFlagLzma | (last ? kBlockFlagLast : 0)),
                                 Le16(last ? lastLen : kCompressBlockSize), Le16(fake.size())});
    bomb.insert(bomb.end(), fields.begin(), fields.end());
    bomb.insert(bomb.end(), fake.begin(), fake.end());
  }

  const size_t entriesAt = kPacketHeadLen + indicatorLen;
  Bytes out(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(entriesAt + kPacketEntryLen * view.slots.size()));
  bool replaced = false;
  for (size_t k = 0; k < view.slots.size(); ++k) {
    const auto stored = view.slots[k].stored;
    Bytes image(stored.begin(), stored.end());
    if (!replaced && image.size() > kImageHeaderSize &&
        IsCompressedImage(std::span<const uint8_t>(image).subspan(kImageHeaderSize))) {
      image.resize(kImageHeaderSize);
      image.insert(image.end(), bomb.begin(), bomb.end());
      replaced = true;
    }
    const Bytes size = Le32(image.size());
    std::copy(size.begin(), size.end(), out.begin() + static_cast<std::ptrdiff_t>(entriesAt + kPacketEntryLen * k + 4));
    out.insert(out.end(), image.begin(), image.end());
  }
  const Bytes length = Le32(out.size());
  std::copy(length.begin(), length.end(), out.begin() + 2);
  Bytes tail(view.tail.begin(), view.tail.end());
  const Bytes name = Utf8ToUtf16Le("|" + file + ":").value_or(Bytes{});
  const auto at = std::search(tail.begin(), tail.end(), name.begin(), name.end());
  if (!replaced || name.empty() || tail.end() - at < static_cast<std::ptrdiff_t>(name.size() + kImageHeaderSize)) {
    return {};
  }
  SetHeaderTlv(HeaderSpan(&*(at + static_cast<std::ptrdiff_t>(name.size())), kImageHeaderSize), TLV_FILE_SIZE,
               static_cast<uint32_t>(claim));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The seeds of the unpack command and of the frame readers for the packet
// (and mega pack) the writer makes of a built operator.
void UnpackSeeds(const std::string& name, CBasePackOper& oper, int32_t chip) {
  UserDataInfo user;
  user.name = "user data.bin";
  user.address = "0x00840000";
  user.data = test::CodeLikeBytes(100, 9);
  user.size = 100;
  const PacketFiles files = WritePacketFiles(oper, chip, {user});
  if (files.packet.empty() || (files.mega.empty() && !LookupChipPacketInfo(chip).icTypeName.empty())) {
    std::fprintf(stderr, "fuzz_seeds: the %s packet file was not written\n", name.c_str());
    g_ok = false;
    return;
  }
  const uint8_t selector = fuzz::DialogChipSelector(chip);
  const uint8_t chipByte = LookupChipPacketInfo(chip).icTypeByte;
  const uint8_t wide = LookupChipPacketInfo(chip).packetVersion == 2 ? 1 : 0;
  Seed("unpack_command", name + "-packet", Concat({{selector}, files.packet}));
  // A packet of this chip whose one compressed file claims more than its
  // largest flash.
  for (const SubFileBin& sub : oper.subFileList) {
    if (!oper.images[static_cast<size_t>(sub.slot)].compress) continue;
    const Bytes claim = ClaimBeyondTheFlash(files.packet, chip, sub.name);
    if (claim.empty() || claim.size() > kUnpackCommandMaxLen - 1) {
      std::fprintf(stderr, "fuzz_seeds: the %s packet beyond the flash was not made\n", name.c_str());
      g_ok = false;
    } else {
      Seed("unpack_command", name + "-beyond-the-flash", Concat({{selector}, claim}));
    }
    break;
  }
  Seed("packet_read", name + "-packet", Concat({{wide, chipByte, 0}, Le32(0), files.packet}));
  if (files.mega.empty()) return;
  Seed("unpack_command", name + "-mega", Concat({{selector}, files.mega}));
  Seed("packet_read", name + "-mega",
       Concat({{wide, chipByte, 1}, Le32(files.packet.size()), Le32(100), files.mega}));
}

void PacketSeeds() {
  struct Generation {
    const char* target;
    uint8_t roundTripId;
    std::function<std::unique_ptr<CBasePackOper>()> make;
    uint8_t chipByte;
    int32_t chip;
  };
  const Generation generations[] = {
      {"tail_tirn2", 1, [] { return std::make_unique<CTirn2PackOper>(); }, 5, CTirn2PackOper::kChipCode},
      {"tail_stirn2", 2, [] { return std::make_unique<CSTirn2PackOper>(); }, 9, CSTirn2PackOper::kChipCode},
  };
  for (const Generation& g : generations) {
    for (const bool compressed : {true, false}) {
      test::TempDir dir;
      auto oper = g.make();
      auto files = FamilyImages(g.chipByte, compressed ? 17000 : 600);
      files[0].compress = compressed;
      if (!Pack(dir, *oper, files, true)) {
        std::fprintf(stderr, "fuzz_seeds: %s packet not built\n", g.target);
        g_ok = false;
        continue;
      }
      const std::string name = compressed ? "compressed-slot" : "plain-slots";
      Seed(g.target, name, fuzz::EncodePacketInput(*oper));
      ExpectSplits(std::move(*g.make()), fuzz::EncodePacketInput(*oper), g.target);
      // The base tail reader in its padded form with the layout entry.
      Seed("tail_base", std::string(g.target) + "-" + name, Concat({{1}, fuzz::EncodePacketInput(*oper)}));
      // The round trip compresses every input it packs: a one-block image
      // keeps it quick.
      auto small = FamilyImages(g.chipByte, compressed ? 3000 : 600);
      small[0].compress = compressed;
      Seed("pack_roundtrip", std::string(g.target) + "-" + name, PackInput(g.roundTripId, TypesOf(*oper), small, true));
      UnpackSeeds(std::string(g.target).substr(5) + "-" + name, *oper, g.chip);
      for (const ImageFile& f : files) Seed("image_file", std::string(g.target) + "-" + f.name, f.bytes);
      Seed("header_records", std::string(g.target) + "-" + files[0].name, files[0].bytes);
      Seed("header_records", std::string(g.target) + "-" + files[1].name, files[1].bytes);
    }
  }
  for (const bool layout : {true, false}) {
    // The base operator's plain tail, with and without the layout entry.
    test::TempDir dir;
    fuzz::SmallBaseOper oper;
    const auto family = FamilyImages(5, 3000);
    const std::vector<ImageFile> files = {{"App", "a.bin", family[0].bytes, true},
                                          {"Data", "d1.bin", family[2].bytes},
                                          {"Data", "d2.bin", family[3].bytes}};
    if (!Pack(dir, oper, files, layout)) {
      std::fprintf(stderr, "fuzz_seeds: base packet not built\n");
      g_ok = false;
      continue;
    }
    if (layout) ExpectSplits(fuzz::SmallBaseOper(), fuzz::EncodePacketInput(oper), "base");
    const uint8_t form = layout ? 0 : 2;  // plain tail, layout entry read or not
    Seed("tail_base", layout ? "plain-layout" : "plain-no-layout", Concat({{form}, fuzz::EncodePacketInput(oper)}));
    Seed("pack_roundtrip", layout ? "base-layout" : "base", PackInput(0, TypesOf(oper), files, layout));
  }
  {
    test::TempDir dir;
    CTirn1PackOper oper;
    const std::vector<ImageFile> files = {{"Patch", "patch.bin", test::CodeLikeBytes(300, 1)},
                                          {"App Bank0", "app0.bin", test::CodeLikeBytes(200, 2)},
                                          {"Patch Ext", "ext.bin", test::CodeLikeBytes(3, 3)},
                                          {"Config", "config.bin", test::CodeLikeBytes(44, 4)}};
    if (Pack(dir, oper, files, true)) {
      Seed("tail_tirn1", "four-slots", fuzz::EncodePacketInput(oper));
      ExpectSplits(CTirn1PackOper(), fuzz::EncodePacketInput(oper), "Tirn1");
      UnpackSeeds("tirn1", oper, CTirn1PackOper::kChipCode);
      Seed("pack_roundtrip", "tirn1", PackInput(3, TypesOf(oper), files, true));
    }
    Bytes versioned = test::CodeLikeBytes(64, 5);
    versioned[4] = 0x2C;  // build 10028: the full version form
    versioned[5] = 0x27;
    Seed("image_file", "tirn1-versioned", versioned);
  }
  {
    // A generation with a 32-byte slot bitmap and an unpadded tail, for the
    // unpack command.
    test::TempDir dir;
    CTirn4PackOper oper;
    const auto image = [](size_t size, uint32_t seed, Bytes trailing) {
      return ImageBuilder().BinId(0x0300).Payload(Payload(size, seed, 15)).Trailing(std::move(trailing)).Bytes();
    };
    const std::vector<ImageFile> files = {{"Bank0 APP Image", "app.bin", image(3000, 6, {1, 2, 3}), true},
                                          {"Bank0 APP Image", "app2.bin", image(200, 7, {}), true}};
    if (Pack(dir, oper, files, true)) {
      UnpackSeeds("tirn4", oper, CTirn4PackOper::kChipCode);
    } else {
      std::fprintf(stderr, "fuzz_seeds: Tirn4 packet not built\n");
      g_ok = false;
    }
  }
}

void CompressionSeeds() {
  for (const size_t n : {size_t{100}, size_t{3000}, size_t{17000}}) {
    const Bytes payload = Payload(n, static_cast<uint32_t>(n), 0x11);
    Bytes packed(CompressedImageBound(static_cast<uint32_t>(n)));
    uint32_t length = 0;
    if (CompressImage(payload, packed, length) == 0) {
      packed.resize(length);
      Seed("block_expand", "image-" + std::to_string(n), Concat({Le16((n + 15) / 16), packed}));
    }
    Seed("compress_roundtrip", "payload-" + std::to_string(n), Concat({{static_cast<uint8_t>(n & 1)}, payload}));
    if (n <= 3000) {
      Bytes stream(n * 2 + 64);
      std::string errText;
      if (LzmaCompressBuffer(payload, stream, length, errText) == 0) {
        stream.resize(length);
        Seed("lzma_buffer", "stream-" + std::to_string(n), Concat({Le16(n), stream}));
      }
    }
  }
}

void TextSeeds() {
  // A job text as the program prints it, and a mega pack's description.
  PackConfig job;
  AddJsonImageNames(job);
  job.flashMap = "flash map.ini";
  job.packMode = "MP OTA";
  job.icType = "6093C";
  job.images["Bank0 APP Image"] = {.path = "app.bin", .address = "0x0080E000"};
  job.otaHeader = {.version = "1.2.3.4", .rsaPath = "key.pem"};
  job.packet = {.name = "packet", .size = 4096};
  job.output = {.path = "out", .name = "mp"};
  UserDataInfo first;
  first.path = "u1.bin";
  first.name = "u1";
  first.address = "0x00840000";
  first.size = 16;
  UserDataInfo second;
  second.path = "u2.bin";
  second.name = "u2";
  job.userData = {first, second};
  UserDataInfo current;
  Seed("json_job", "job", FromText(PrintJsonSetting(JsonSchemaTable(), {job, current})));
  Seed("json_job", "user-data", FromText(R"({"User Data": [{"Name": "a", "Size": "1"}, {"Size": "0x2"}, {}]})"));

  // Layout and settings files as the ini writer makes them.
  test::TempDir dir;
  const fs::path ini = dir / "layout.ini";
  WriteIniString(ini, "HighLevel", "BANK0_APP_ADDR", "0x0080E000");
  WriteIniString(ini, "HighLevel", "BANK0_APP_SIZE", "0x17000");
  WriteIniString(ini, "Setting", "Path", "\"C:\\images\\app.bin\"");
  const auto iniBytes = ReadWholeFile(ini).value_or(Bytes{});
  const Bytes bom = {0xEF, 0xBB, 0xBF};
  const Bytes lf = FromText("; layout\n[highlevel]\nbank0_app_addr = 0x00800000\n\n[Other]\nX=1");
  Seed("ini_read", "crlf", Concat({FromText("HighLevel"), {0}, FromText("BANK0_APP_SIZE"), {0}, iniBytes}));
  Seed("ini_read", "bom-lf", Concat({FromText("HIGHLEVEL"), {0}, FromText("bank0_app_addr"), {0}, bom, lf}));
  Seed("ini_roundtrip", "replace",
       Concat({FromText("HighLevel"), {0}, FromText("BANK0_APP_ADDR"), {0}, FromText("0x0080F000"), {0},
               FromText("Setting"), {0}, FromText("Path"), {0}, iniBytes}));
  Seed("ini_roundtrip", "insert-new-section",
       Concat({FromText("New"), {0}, FromText("K"), {0}, FromText("v"), {0}, FromText("Other"), {0},
               FromText("X"), {0}, lf}));

  for (const char* name : {"app.bin", "flash map.ini", "\xE4\xB8\x80-image.bin", "\xF0\x9F\x93\xA6.bin"}) {
    Seed("utf_conversion", "utf8-" + std::to_string(std::string_view(name).size()), FromText(name));
    Seed("utf_conversion", "utf16le-" + std::to_string(std::string_view(name).size()),
         Utf8ToUtf16Le(name).value_or(Bytes{}));
  }
  int k = 0;
  for (const char* text : {"0x0080E000", "4096", "-12", " +0x", "99999999999", "0xFFFFFFFF", "\t-0x1F"}) {
    Seed("number_parsers", "text-" + std::to_string(k++), FromText(text));
  }
}

void OtaHeaderSeeds() {
  // Headers of each size and both banks, as the OTA header dialog's Confirm
  // writes them: every image of the bank, one after another.
  const std::pair<int32_t, int> headers[] = {{0x6093C, 0}, {0x6093C, 1}, {0x6093E, 0}, {0x6013F, 1}};
  for (const auto& [chip, bank] : headers) {
    const auto gen = CreateOtaGenerator(chip);
    const uint32_t base = OtaHeaderSizeFor(chip) == 1280 ? 0x04010000 : 0x00810000;
    std::vector<OtaRowCells> rows;
    for (uint32_t i = 0; !gen->GetOTAImageName(i, bank).empty(); ++i) {
      char address[16];
      std::snprintf(address, sizeof address, "0x%08X", base + 0x10000 * i);
      rows.push_back({.name = gen->GetOTAImageName(i, bank), .addressText = address, .sizeText = "0x1000"});
    }
    test::TempDir dir;
    const OtaConfirmResult made = RunOtaConfirm(*gen, chip, bank, {.version = {1, 2, 3, 4}}, rows, dir.path());
    const auto bytes = made.ok() ? ReadWholeFile(made.headerPath) : std::nullopt;
    if (!bytes) {
      std::fprintf(stderr, "fuzz_seeds: no OTA header for chip %X bank %d: %s\n", static_cast<unsigned>(chip), bank,
                   made.message.c_str());
      g_ok = false;
      continue;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%X-bank%d", static_cast<unsigned>(chip), bank);
    Seed("ota_readback", name,
         Concat({{fuzz::DialogChipSelector(chip)}, *bytes}));
  }
}

void KeySeeds() {
  const auto& keys = test::KeyFixtures::Get();
  for (const char* name : {"rsa8.pem", "rsa1.pem", "rsa8.der", "pub.pem", "enc.pem", "ec.pem", "rsa1024.pem"}) {
    const auto bytes = ReadWholeFile(keys / name);
    if (!bytes) {
      std::fprintf(stderr, "fuzz_seeds: the key %s was not made\n", name);
      g_ok = false;
      continue;
    }
    Seed("rsa_key", name, *bytes);
  }
}

void AvlTableSeeds() {
  // Compiled tables: the header alone, whole entries, and a remainder.
  for (const size_t entries : {size_t{0}, size_t{3}, corbelle::kAvlMaxEntries}) {
    const size_t size = corbelle::kAvlHeaderSize + entries * corbelle::kAvlEntrySize + (entries & 1) * 5;
    Seed("avl_table", "entries-" + std::to_string(entries), test::CodeLikeBytes(size, 11));
  }
}

// What the display check reads: an authority file, X setup replies (a
// server's whole accepting reply, a refusal, a request for more
// authentication) and a compositor's events; the first byte picks the
// reader, the second the cut point.
void DisplaySeeds() {
  auto be16 = [](size_t v) { return Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; };
  auto counted = [&](std::string_view text) { return Concat({be16(text.size()), FromText(text)}); };
  auto entry = [&](size_t family, std::string_view address, std::string_view number, std::string_view data) {
    return Concat({be16(family), counted(address), counted(number), counted("MIT-MAGIC-COOKIE-1"), counted(data)});
  };
  Seed("display_replies", "authority",
       Concat({{0, 128}, entry(256, "host", "0", "0123456789abcdef"), entry(65535, "", "", "fedcba9876543210")}));

  // Setup data: fixed part, vendor, one pixmap format, one screen with one
  // depth of one visual.
  Bytes fixed(32, 0);
  fixed[16] = 4;  // vendor length
  fixed[20] = 1;  // screens
  fixed[21] = 1;  // formats
  Bytes screen(40, 0);
  screen[39] = 1;  // depths
  const Bytes setup = Concat({fixed, FromText("Fake"), Bytes(8, 0), screen, {24, 0, 1, 0, 0, 0, 0, 0}, Bytes(24, 0)});
  const Bytes accepted = Concat({{1, 0}, Le16(11), Le16(0), Le16(setup.size() / 4), setup});
  Seed("display_replies", "x11-accepted", Concat({{1, 200}, accepted}));
  Seed("display_replies", "x11-refused",
       Concat({{2, 128}, {0, 14}, Le16(11), Le16(0), Le16(4), FromText("Invalid cookie"), {0, 0}}));
  Seed("display_replies", "x11-authenticate", Concat({{1, 64}, {2, 0, 0, 0, 0, 0}, Le16(2), FromText("use more")}));

  const Bytes other = Concat({Le32(1), Le32((12u << 16) | 1), Le32(7)});
  const Bytes done = Concat({Le32(2), Le32(12u << 16), Le32(42)});
  const Bytes error = Concat({Le32(1), Le32(28u << 16), Le32(1), Le32(3), Le32(6), FromText("gone"), {'\n', 0, 0, 0}});
  Seed("display_replies", "wayland-done", Concat({{3, 128}, other, done}));
  Seed("display_replies", "wayland-error", Concat({{3, 255}, error}));
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  tessaly::g_root = argv[1];
  tessaly::PacketSeeds();
  tessaly::CompressionSeeds();
  tessaly::TextSeeds();
  tessaly::OtaHeaderSeeds();
  tessaly::KeySeeds();
  tessaly::AvlTableSeeds();
  tessaly::DisplaySeeds();
  return tessaly::g_ok ? 0 : 1;
}
