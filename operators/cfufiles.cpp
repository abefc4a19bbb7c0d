/*
 * Builds CFU update files from the image slots of a CBasePackOper. Each image is checked for a
 * whole header, an image type and a version. Its bytes go into a payload file as a block cut into
 * fixed-size records, and an offer file of fixed bytes describes it. CfuPlan collects the files to
 * write. Its Write checks the names for clashes, removes old offers, then writes each file in the
 * order it was planned, either straight to disk or prepared for the caller's OutputCommit. The
 * one-pair writer packs every present image into one payload with one offer, AddImagePairs gives
 * each image its own pair, and the bank helpers name and describe a pair from a bank's OTA header.
 */
#include "operators/cfufiles.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>
#include <utility>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Both helpers store little-endian: Put32 of 0x12345678 writes 78 56 34 12.
void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Blocks are written in plan order, and the first failure stops the loop. With outputs, the
// finished file is handed to the caller's commit instead of being committed here.
bool WritePayloadFile(const CfuPlan::File& file, OutputCommit* outputs) {
  CfuPayloadWriter writer;
  bool ok = writer.Open(file.path);
  for (const CfuPlan::Block& block : file.blocks) {
    if (!ok) break;
    ok = writer.WriteImageBlock(block.imageType, block.payload);
  }
  // A file whose blocks did not all go in is never committed: the writer
  // removes what it wrote.
  return ok && (outputs ? writer.HandTo(*outputs, file.path) : writer.Commit());
}

// The offer joins the caller's commit only when the open, the write and the Add all succeed.
int PrepareOfferFile(const std::filesystem::path& path, const CfuOfferBytes& offer, OutputCommit& outputs) {
  CheckedFileWriter file;
  if (file.Open(path) && file.Write(offer) && outputs.Add(file, path)) return kCfuOk;
  TESSALY_TRACE("Create Offer Bin failed\n");
  return kCfuWriteFailed;
}

}  // namespace

// Returns nullopt for a slot out of range or for fewer bytes than an image header. If the size
// field says 4096 but the data holds 100 bytes, 100 is used.
std::optional<CfuImage> CfuImageOf(const CBasePackOper& oper, int32_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= oper.images.size()) return std::nullopt;
  const ImageSlot& image = oper.images[static_cast<size_t>(slot)];
  // Never past the bytes the slot holds, whatever its size says.
  const size_t size = std::min<size_t>(image.size, image.data.size());
  if (size < kImageHeaderSize) return std::nullopt;
  return CfuImage{.slot = slot, .bytes = std::span<const uint8_t>(image.data.data(), size)};
}

// The value is read only after FindHeaderTlv has found the record. The same holds for CfuVersion
// below.
std::optional<uint16_t> CfuImageType(const CBasePackOper& oper, HeaderView header) {
  if (oper.FindHeaderTlv(TLV_IMAGE_TYPE, header) < 0) return std::nullopt;
  return ReadHeaderTlv16(TLV_IMAGE_TYPE, header);
}

std::optional<uint32_t> CfuVersion(const CBasePackOper& oper, HeaderView header) {
  if (oper.FindHeaderTlv(TLV_VERSION, header) < 0) return std::nullopt;
  return ReadHeaderTlv32(TLV_VERSION, header);
}

// The header plus the payload rounded up to whole records of kCfuRecordData bytes. A length of 0
// gives the header alone; a length of 1 gives the header plus kCfuRecordData.
uint64_t CfuBlockSize(uint64_t length) {
  return kCfuBlockHeaderSize + (length + kCfuRecordData - 1) / kCfuRecordData * kCfuRecordData;
}

namespace {

// Image type at bytes 0–1, the padded block size at 6–9 and the payload size at 10–13; every other
// byte is zero. Both sizes are cut to 32 bits.
std::array<uint8_t, kCfuBlockHeaderSize> CfuBlockHeader(uint16_t imageType, uint64_t payloadSize) {
  std::array<uint8_t, kCfuBlockHeaderSize> header{};
  Put16(&header[0], imageType);
  Put32(&header[6], static_cast<uint32_t>(CfuBlockSize(payloadSize)));
  Put32(&header[10], static_cast<uint32_t>(payloadSize));
  return header;
}

}  // namespace

// The vector is zero-filled to the full block size, so the padding after the payload is zeros.
std::vector<uint8_t> CfuImageBlock(uint16_t imageType, std::span<const uint8_t> payload) {
  const auto header = CfuBlockHeader(imageType, payload.size());
  std::vector<uint8_t> block(static_cast<size_t>(CfuBlockSize(payload.size())), 0);
  std::copy(header.begin(), header.end(), block.begin());
  std::copy(payload.begin(), payload.end(), block.begin() + kCfuBlockHeaderSize);
  return block;
}

// Each record holds a 4-byte offset, then a length byte at 4, then the data from byte 5,
// zero-padded. The length byte is always kCfuRecordData, even for a short last chunk. records_
// counts only records that went in and is never reset between blocks, so offsets run on through
// every block of one file: the third record carries 2 × kCfuRecordData.
bool CfuPayloadWriter::WriteRecord(std::span<const uint8_t> data) {
  uint8_t record[kCfuRecordSize] = {};
  Put32(record, records_ * kCfuRecordData);
  record[4] = static_cast<uint8_t>(kCfuRecordData);
  std::copy(data.begin(), data.end(), record + 5);
  if (!file_.Write(record)) return false;
  ++records_;
  return true;
}

// The last chunk may be shorter and is padded by WriteRecord. An empty payload writes no record.
bool CfuPayloadWriter::WriteBlock(std::span<const uint8_t> block) {
  for (size_t at = 0; at < block.size(); at += kCfuRecordData) {
    if (!WriteRecord(block.subspan(at, std::min<size_t>(kCfuRecordData, block.size() - at)))) return false;
  }
  return true;
}

bool CfuPayloadWriter::WriteImageBlock(uint16_t imageType, std::span<const uint8_t> payload) {
  // Record by record from where the payload lies: the header fills the
  // first record, the payload the rest, its last record zero-padded. A copy
  // of the block would be a second image-sized buffer that a run may not
  // have, and the payload is already in memory.
  if (!WriteRecord(CfuBlockHeader(imageType, payload.size()))) return false;
  return WriteBlock(payload);
}

// Every byte not set here stays zero. Form kA puts the class's low two bits in byte 1 and carries
// no CFU number or length. Other forms put the CFU number's low four bits in byte 1, the length at
// 8–11, and the class in bits 4–5 of byte 12: class 2 gives 0x24. The version always goes at 4–7.
CfuOfferBytes CfuOffer(const CfuOfferFields& fields) {
  CfuOfferBytes offer{};
  const auto offerClass = static_cast<uint8_t>(fields.offerClass);
  if (fields.form == CfuOfferForm::kA) {
    offer[1] = offerClass & 0x03;
    offer[2] = 0x0F;
    offer[12] = 0x04;
  } else {
    offer[1] = static_cast<uint8_t>(fields.cfuNumber) & 0x0F;
    offer[2] = fields.form == CfuOfferForm::kB ? 0x10 : 0x0F;
    Put32(&offer[8], fields.length);
    offer[12] = static_cast<uint8_t>(0x04 | (offerClass & 0x03) << 4);
  }
  Put32(&offer[4], fields.version);
  return offer;
}

// Writes straight to disk. PrepareOfferFile is the variant that goes through a commit.
int WriteOfferFile(const std::filesystem::path& path, const CfuOfferBytes& offer) {
  if (WriteFileChecked(path, offer)) return kCfuOk;
  TESSALY_TRACE("Create Offer Bin failed\n");
  return kCfuWriteFailed;
}

// --- Names ------------------------------------------------------------------

std::filesystem::path CfuOutputFolder(const std::string& basePath) {
  // Takes the folder part with either separator: "out/fw.bin" gives "out", "fw.bin" gives "." and
  // "/fw.bin" gives "/".
  const size_t cut = basePath.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  if (cut == 0) return basePath.substr(0, 1);  // a name right under the root
  return basePath.substr(0, cut);
}

namespace {

// Folder "out" and stem "x" give out/x.payload.bin and out/x.offer.bin.
CfuFileNames NamesOf(const std::string& basePath, const std::string& stem) {
  const std::filesystem::path folder = CfuOutputFolder(basePath);
  return {.payload = folder / (stem + ".payload.bin"), .offer = folder / (stem + ".offer.bin")};
}

}  // namespace

CfuFileNames CfuOnePairNames(const std::string& basePath) {
  return NamesOf(basePath, CBasePackOper::GetFileNameFromPath(basePath));
}

CfuFileNames CfuImagePairNames(const std::string& basePath, const std::string& version,
                               const std::string& cfuName) {
  return NamesOf(basePath, "v" + version + "_" + CBasePackOper::GetFileNameFromPath(basePath) + "_" + cfuName);
}

CfuFileNames CfuBankPairNames(const std::string& basePath, const std::string& version, int bank) {
  return NamesOf(basePath, "v" + version + "_" + CBasePackOper::GetFileNameFromPath(basePath) + "_Bank" +
                               std::to_string(bank));
}

// --- Offer ranking ----------------------------------------------------------

int CfuOfferClassOf(const CfuOfferRanking& ranking, uint16_t imageType) {
  // The first matching row wins. An image type with no row gets otherClass.
  for (const CfuOfferRankRow& row : ranking.rows) {
    if (row.imageType == imageType) return row.offerClass;
  }
  return ranking.otherClass;
}

void GetOfferClass(const CfuOfferRanking& ranking, uint16_t imageType, uint32_t version,
                   CfuOfferChoice& running) {
  // A negative running class takes any class. After that, a lower or equal class replaces it, so
  // among equal classes the version of the last image seen is kept.
  const int offerClass = CfuOfferClassOf(ranking, imageType);
  if (running.offerClass < 0 || offerClass <= running.offerClass) {
    running.offerClass = offerClass;
    running.version = version;
  }
}

// --- Plans ------------------------------------------------------------------

std::string CfuLeftFilesText(const std::vector<std::string>& left) {
  // Names are joined with ", ": "the run stopped part way; it left a.bin, b.bin".
  if (left.empty()) return "the run stopped before it wrote any file";
  std::string list;
  for (const std::string& path : left) list += (list.empty() ? "" : ", ") + ShownName(path);
  return "the run stopped part way; it left " + list;
}

// The returned index is what AddBlock takes. nameSlot only feeds the name-clash message, and the
// one-pair writer passes -1.
size_t CfuPlan::AddPayload(std::filesystem::path path, int32_t nameSlot) {
  File file;
  file.path = std::move(path);
  file.nameSlot = nameSlot;
  files_.push_back(std::move(file));
  return files_.size() - 1;
}

void CfuPlan::AddBlock(size_t payloadIndex, const CfuImage& image, uint16_t imageType) {
  // at() throws std::out_of_range for an index that AddPayload never returned.
  files_.at(payloadIndex).blocks.push_back({.imageType = imageType, .payload = image.payload()});
}

void CfuPlan::AddOffer(std::filesystem::path path, int32_t nameSlot, const CfuOfferBytes& bytes) {
  File file;
  file.path = std::move(path);
  file.nameSlot = nameSlot;
  file.isOffer = true;
  file.offer = bytes;
  files_.push_back(std::move(file));
}

// The files planned so far stay in the plan. Write still writes them and then returns this result
// instead of kCfuOk.
bool CfuPlan::Stop(int result, std::string_view cause) {
  result_ = result;
  NoteFailure(cause);
  return false;
}

// The slot's name is the first fileTypeMap entry with that slot, in map order, or "image slot N"
// if none. A sub-file of the slot adds its shown name in brackets, as in "image slot 3 (x.bin)".
std::string CfuSlotText(const CBasePackOper& oper, int32_t slot) {
  std::string text;
  for (const auto& [name, info] : oper.fileTypeMap) {
    if (info.slot == slot) {
      text = name;
      break;
    }
  }
  if (text.empty()) text = "image slot " + std::to_string(slot);
  for (const SubFileBin& sub : oper.subFileList) {
    if (sub.slot == slot) return text + " (" + ShownName(sub.name) + ")";
  }
  return text;
}

std::string CfuNoImageText(const CBasePackOper& oper, int32_t slot) {
  return CfuSlotText(oper, slot) + " has no whole image header";
}

std::string CfuNoImageTypeText(const CBasePackOper& oper, int32_t slot) {
  return CfuSlotText(oper, slot) + " has no image type record (TLV 18)";
}

std::string CfuNoVersionText(const CBasePackOper& oper, int32_t slot) {
  return CfuSlotText(oper, slot) + " has no version record (TLV 22)";
}

bool CfuPlan::AddImagePair(const CBasePackOper& oper, int32_t slot, const std::string& basePath,
                           CfuOfferForm form, int offerClass) {
  const std::optional<CfuImage> image = CfuImageOf(oper, slot);
  if (!image) return Stop(kCfuNoImageType, CfuNoImageText(oper, slot));
  const std::optional<uint16_t> imageType = CfuImageType(oper, image->header());
  if (!imageType) return Stop(kCfuNoImageType, CfuNoImageTypeText(oper, slot));
  const CfuFileNames names = CfuImagePairNames(basePath, oper.GetHeaderVersionString(image->header(), '_'),
                                               oper.GetCfuTypeName(slot));
  // The payload is planned before the version is checked, so a slot without a version leaves its
  // payload in the plan with no offer.
  AddBlock(AddPayload(names.payload, slot), *image, *imageType);
  const std::optional<uint32_t> version = CfuVersion(oper, image->header());
  if (!version) return Stop(kCfuNoVersion, CfuNoVersionText(oper, slot));
  AddOffer(names.offer, slot,
           CfuOffer({.form = form,
                     .offerClass = offerClass,
                     .cfuNumber = oper.GetCfuTypeNumber(slot),
                     .version = *version,
                     .length = image->length()}));
  return true;
}

bool CfuPlan::AddImagePairs(const CBasePackOper& oper, const ImageBitmap& present, const std::string& basePath,
                            CfuOfferForm form, const std::function<int(int32_t)>& classOf) {
  // Slots are taken in ascending order, and the first failure leaves the later slots unplanned.
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (present.Test(slot) && !AddImagePair(oper, slot, basePath, form, classOf(slot))) return false;
  }
  return true;
}

int CfuPlan::Write() const {
  // Every name is checked before any file is touched. The map keeps the first slot that claimed
  // each path, for the message.
  std::map<std::filesystem::path, int32_t> owners;
  for (const File& file : files_) {
    auto [it, fresh] = owners.emplace(file.path, file.nameSlot);
    if (!fresh) {
      TESSALY_TRACE("WritePayloadFiles: slots " + std::to_string(it->second) + " and " +
                    std::to_string(file.nameSlot) + " give the same file name " +
                    file.path.filename().string() + "\n");
      NoteFailure("two CFU files would both be named " + ShownName(file.path.filename().string()) + " (image slots " +
                  std::to_string(it->second) + " and " + std::to_string(file.nameSlot) +
                  " carry the same version); nothing was written");
      return kCfuNameClash;
    }
  }
  // An offer left by an earlier run describes that run's payload: it goes
  // before any payload is replaced, and each offer of this run is written
  // only after its payload is whole, so an offer never stands beside a
  // payload it does not describe, even when the run is cut short. Prepared
  // for a commit, the files are named in this same order after those
  // removals, and a run that fails before its commit removes nothing.
  for (const File& file : files_) {
    if (!file.isOffer) continue;
    // Errors from unlink are ignored, for example when no earlier offer exists.
    if (outputs_) outputs_->RemoveFirst(file.path);
    else ::unlink(file.path.c_str());
  }
  std::vector<std::string> written;
  for (const File& file : files_) {
    const bool ok = file.isOffer ? (outputs_ ? PrepareOfferFile(file.path, file.offer, *outputs_)
                                             : WriteOfferFile(file.path, file.offer)) == kCfuOk
                                 : WritePayloadFile(file, outputs_);
    if (!ok) {
      if (!file.isOffer) TESSALY_TRACE("Create payload file failed\n");
      // Prepared files are never named when a write fails.
      AddFailureDetail(CfuLeftFilesText(outputs_ ? std::vector<std::string>{} : written));
      return kCfuWriteFailed;
    }
    // written feeds the failure detail; written_, when given, also tells the caller which files
    // this run wrote.
    written.push_back(file.path.string());
    if (written_) written_->push_back(file.path.string());
  }
  // Prepared files are named by the caller's commit, which says what it left.
  if (result_ != kCfuOk && !outputs_) AddFailureDetail(CfuLeftFilesText(written));
  return result_;
}

// --- Banks -------------------------------------------------------------------

int CfuBanks::BankOf(int32_t slot) const {
  // Bank 0 runs from its header slot up to bank0End, not including it, and bank 1 from its header
  // slot onward; a negative header slot means that bank is absent. With headers 2 and 10 and
  // bank0End 8: slot 5 gives 0, slot 9 gives -1 and slot 12 gives 1.
  if (header[0] >= 0 && header[0] <= slot && slot < bank0End) return 0;
  if (header[1] >= 0 && slot >= header[1]) return 1;
  return -1;
}

int32_t CfuSlotOf(const CBasePackOper& oper, const std::string& name) {
  // A name with no file-type row gives -1.
  const FileTypeInfo* row = oper.FindFileType(name);
  return row ? row->slot : -1;
}

CfuBanks CfuBanksOf(const CBasePackOper& oper, int32_t bank0End) {
  return {.header = {CfuSlotOf(oper, "Bank0 OTA Header File"), CfuSlotOf(oper, "Bank1 OTA Header File")},
          .bank0End = bank0End};
}

std::optional<CfuBankPair> CfuBankPairOf(const CBasePackOper& oper, int32_t headerSlot, const std::string& basePath,
                                         int bank, CfuOfferForm form) {
  // No pair without a whole header. The names are made even when the header has no version, but
  // the offer is made only when it has one, with the bank number as its class.
  const std::optional<CfuImage> header = CfuImageOf(oper, headerSlot);
  if (!header) return std::nullopt;
  CfuBankPair pair{.names = CfuBankPairNames(basePath, oper.GetHeaderVersionString(header->header(), '_'), bank),
                   .offer = std::nullopt};
  if (const std::optional<uint32_t> version = CfuVersion(oper, header->header())) {
    pair.offer = CfuOffer({.form = form, .offerClass = bank, .cfuNumber = 0, .version = *version});
  }
  return pair;
}

// --- The one-pair writer ----------------------------------------------------

int WriteOnePairCfuFiles(const CBasePackOper& oper, const ImageBitmap& present,
                         const std::string& basePath, const CfuOfferRanking& ranking) {
  // Nothing to pack writes nothing: an empty payload would replace the one
  // an earlier run wrote and leave that run's offer announcing it.
  if (!present.Any()) return kCfuOk;
  const CfuFileNames names = CfuOnePairNames(basePath);
  CfuPlan plan(&oper.cfuFilesWritten, oper.cfuOutputs);
  // One payload for every image, named by no slot (-1), so the names cannot clash.
  const size_t payload = plan.AddPayload(names.payload, -1);
  CfuOfferChoice choice;
  // A stop still writes the payload with the blocks of the slots before it, but never the offer,
  // which is planned only after the loop.
  const auto stop = [&plan](int result, const std::string& cause) {
    plan.Stop(result, cause);
    return plan.Write();
  };
  for (int32_t slot = 0; slot < static_cast<int32_t>(kImageSlotCount); ++slot) {
    if (!present.Test(slot)) continue;
    const std::optional<CfuImage> image = CfuImageOf(oper, slot);
    if (!image) return stop(kCfuNoImageType, CfuNoImageText(oper, slot));
    const std::optional<uint32_t> version = CfuVersion(oper, image->header());
    if (!version) return stop(kCfuNoVersion, CfuNoVersionText(oper, slot));
    const std::optional<uint16_t> imageType = CfuImageType(oper, image->header());
    if (!imageType) return stop(kCfuNoImageType, CfuNoImageTypeText(oper, slot));
    // Here the version is checked before the image type, the reverse of AddImagePair, so an image
    // that lacks both stops with kCfuNoVersion.
    GetOfferClass(ranking, *imageType, *version, choice);
    plan.AddBlock(payload, *image, *imageType);
  }
  // The offer uses form kA with the lowest class found and the version that went with it.
  if (choice.offerClass >= 0) {
    plan.AddOffer(names.offer, -1,
                  CfuOffer({.form = CfuOfferForm::kA, .offerClass = choice.offerClass, .version = choice.version}));
  }
  return plan.Write();
}

}  // namespace tessaly
