#pragma once
// CFU offer and payload files, written once for every generation.
//
// A payload file is a run of 57-byte records {u32 address, u8 52, 52 data
// bytes}; the record data form one stream of image blocks, one per image:
// a 52-byte block header {u16 image type, u32 0, u32 B, u32 L, 38 zeros}
// followed by the image's payload (its slot bytes after the 512-byte header)
// zero-padded to a multiple of 52. An offer file is 16 bytes in one of three
// forms. All numbers are little-endian.
//
// A writer first plans its whole run (CfuPlan): which files, which blocks in
// which payload, which offer bytes, and the result at which the run stops
// (-6 or -7 keep the files written before that point). Only then is anything
// written, so a run whose file names clash writes nothing, and a failed
// create, write or close stops the run with -1 and leaves that one file as
// it was. Each file appears whole or not at all, a payload before its offer;
// the offers the run will write are removed before its first payload.
// Writers read the operator's slots, layout map, CFU table and header
// records; they change nothing in it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/basepackoper.h"
#include "platform/files.h"

namespace tessaly {

// Results of the CFU writers.
inline constexpr int kCfuOk = 0;
inline constexpr int kCfuWriteFailed = -1;   // a file could not be created, written or closed
inline constexpr int kCfuNoVersion = -6;     // a needed TLV_VERSION record is missing
inline constexpr int kCfuNoImageType = -7;   // TLV_IMAGE_TYPE missing, or no whole header in the slot
inline constexpr int kCfuNameClash = -8;     // two files of one run would get the same name

inline constexpr uint32_t kCfuRecordData = 52;
inline constexpr size_t kCfuRecordSize = 57;
inline constexpr size_t kCfuBlockHeaderSize = 52;
inline constexpr size_t kCfuOfferSize = 16;

using CfuOfferBytes = std::array<uint8_t, kCfuOfferSize>;

// An image in a slot, as the writers read it: the slot's data up to its
// size, which must hold at least the whole 512-byte header.
struct CfuImage {
  int32_t slot = -1;
  std::span<const uint8_t> bytes;  // header and payload, at least 512 bytes

  HeaderView header() const { return HeaderView(bytes.data(), kImageHeaderSize); }
  // The bytes after the header; L is their count.
  std::span<const uint8_t> payload() const { return bytes.subspan(kImageHeaderSize); }
  uint32_t length() const { return static_cast<uint32_t>(payload().size()); }
};

// The slot's image, or nullopt when the slot holds less than a header.
std::optional<CfuImage> CfuImageOf(const CBasePackOper& oper, int32_t slot);

// Image type (TLV_IMAGE_TYPE, first two value bytes) and version
// (TLV_VERSION, first four value bytes as stored) of a header.
std::optional<uint16_t> CfuImageType(const CBasePackOper& oper, HeaderView header);
std::optional<uint32_t> CfuVersion(const CBasePackOper& oper, HeaderView header);

// B for a payload of `length` bytes: 52 + 52 * ceil(length / 52).
uint64_t CfuBlockSize(uint64_t length);
// The image block: header and zero-padded payload, CfuBlockSize bytes.
std::vector<uint8_t> CfuImageBlock(uint16_t imageType, std::span<const uint8_t> payload);

// A payload file in the making: records with one running address counter
// per file, on the platform's checked writer (a failed file never appears).
class CfuPayloadWriter {
 public:
  bool Open(const std::filesystem::path& path) { return file_.Open(path); }
  // Writes the block as records of 52 bytes; a last partial chunk is
  // padded with zeros.
  bool WriteBlock(std::span<const uint8_t> block);
  // Writes CfuImageBlock(imageType, payload) without making it: no memory
  // beyond one record is needed.
  bool WriteImageBlock(uint16_t imageType, std::span<const uint8_t> payload);
  bool Commit() { return file_.Commit(); }
  // Hands the finished file to `outputs`, to be named `path` by its commit.
  bool HandTo(OutputCommit& outputs, const std::filesystem::path& path) { return outputs.Add(file_, path); }
  uint32_t recordCount() const { return records_; }

 private:
  bool WriteRecord(std::span<const uint8_t> data);  // up to 52 bytes, zero-padded

  CheckedFileWriter file_;
  uint32_t records_ = 0;
};

// The three offer forms: A (one pair of Tirn3 and Tirn4), B (Tirn3Plus),
// C (the Tirn4 variants).
enum class CfuOfferForm { kA, kB, kC };

struct CfuOfferFields {
  CfuOfferForm form = CfuOfferForm::kA;
  int offerClass = 0;     // 0 to 3 in form A, 0 to 2 in forms B and C
  int cfuNumber = -1;     // forms B and C: low four bits (-1 gives 0xF)
  uint32_t version = 0;   // TLV_VERSION bytes as a little-endian number
  uint32_t length = 0;    // forms B and C: L of the announced image, 0 for a bank
};

CfuOfferBytes CfuOffer(const CfuOfferFields& fields);

// Writes an offer file: 0, or -1 with the trace line "Create Offer Bin
// failed" (nothing written).
int WriteOfferFile(const std::filesystem::path& path, const CfuOfferBytes& offer);

// Names. Name is the base path after its last '/' or '\'; the folder is
// what comes before ("." when nothing does). V is the header's version text
// with '_', C the slot's CFU name.
struct CfuFileNames {
  std::filesystem::path payload;
  std::filesystem::path offer;
};

std::filesystem::path CfuOutputFolder(const std::string& basePath);
CfuFileNames CfuOnePairNames(const std::string& basePath);
CfuFileNames CfuImagePairNames(const std::string& basePath, const std::string& version,
                               const std::string& cfuName);
CfuFileNames CfuBankPairNames(const std::string& basePath, const std::string& version, int bank);

// Offer ranking of a one-pair writer: {image type -> class} rows and the
// class of every other type. An image of class c takes the running class
// and version when none is set yet or c <= the running class, so the offer
// carries the version of the last image of the best class, in slot order.
struct CfuOfferRankRow {
  uint16_t imageType;
  int offerClass;
};

struct CfuOfferRanking {
  std::span<const CfuOfferRankRow> rows;
  int otherClass;
};

struct CfuOfferChoice {
  int offerClass = -1;  // -1: no image met yet, no offer
  uint32_t version = 0;
};

int CfuOfferClassOf(const CfuOfferRanking& ranking, uint16_t imageType);
void GetOfferClass(const CfuOfferRanking& ranking, uint16_t imageType, uint32_t version,
                   CfuOfferChoice& running);

// The files of one writer run, in the order they are written, and the
// result the run ends with.
class CfuPlan {
 public:
  // Write() appends the path of each file it writes to `written`. With
  // `outputs` it only prepares them there (see CBasePackOper::cfuOutputs).
  explicit CfuPlan(std::vector<std::string>* written = nullptr, OutputCommit* outputs = nullptr)
      : written_(written), outputs_(outputs) {}
  // A payload file named after `nameSlot`; returns its index for AddBlock.
  size_t AddPayload(std::filesystem::path path, int32_t nameSlot);
  // Appends the image's block (with its image type) to a planned payload.
  void AddBlock(size_t payloadIndex, const CfuImage& image, uint16_t imageType);
  void AddOffer(std::filesystem::path path, int32_t nameSlot, const CfuOfferBytes& bytes);
  // The run stops here with `result` (-6 or -7); what is planned so far is
  // still written. Returns false for use as `return plan.Stop(...)`.
  // `cause` says which image stopped it and why.
  bool Stop(int result, std::string_view cause);
  int result() const { return result_; }

  // The pair of one image (per-image scheme): its payload file holds its
  // block alone (records from address 0), its offer the given form and class with the slot's CFU
  // number, the version and L. A missing image type stops the run before
  // anything of the image (-7); a missing version after its payload (-6).
  // False when the run stops.
  bool AddImagePair(const CBasePackOper& oper, int32_t slot, const std::string& basePath,
                    CfuOfferForm form, int offerClass);

  // The per-image pairs of every present image, in slot order, with the
  // class `classOf(slot)`. False when the run stops.
  bool AddImagePairs(const CBasePackOper& oper, const ImageBitmap& present, const std::string& basePath,
                     CfuOfferForm form, const std::function<int(int32_t)>& classOf);

  // Writes the planned files: kCfuNameClash (and nothing written) when two
  // of them share a path; kCfuWriteFailed at the first file that cannot be
  // created, written or closed (that file as it was, earlier ones kept, the
  // planned offers not yet written absent); otherwise the planned result.
  // A run that stops adds the files it left to the cause (CfuLeftFilesText).
  // Prepared into outputs, a failed file leaves the caller's commit to be
  // dropped: nothing of the run is named then; a stop leaves the caller to
  // commit the files planned before it and to say which it left.
  int Write() const;

  struct Block {
    uint16_t imageType = 0;
    std::span<const uint8_t> payload;
  };
  struct File {
    std::filesystem::path path;
    int32_t nameSlot = -1;
    bool isOffer = false;
    std::vector<Block> blocks;  // payload files
    CfuOfferBytes offer{};      // offer files
  };
  const std::vector<File>& files() const { return files_; }

 private:
  std::vector<File> files_;
  int result_ = kCfuOk;
  std::vector<std::string>* written_;
  OutputCommit* outputs_;
};

// The banks of a per-bank writer: bank 0 is h0 <= slot < bank0End, bank 1
// is slot >= h1, where h0 and h1 are the slots of the bank OTA headers in
// the operator's active layout. A bank whose header name the layout lacks
// has no slots.
struct CfuBanks {
  std::array<int32_t, 2> header{-1, -1};
  int32_t bank0End = 0;

  // 0 or 1, or -1 for a slot of neither bank.
  int BankOf(int32_t slot) const;
};

CfuBanks CfuBanksOf(const CBasePackOper& oper, int32_t bank0End);

// The slot of a row of the operator's active layout, -1 when it lacks the name.
int32_t CfuSlotOf(const CBasePackOper& oper, const std::string& name);

// The cause's line that names the files a run that stopped left: "the run
// stopped part way; it left <a>, <b>", or that it wrote none.
std::string CfuLeftFilesText(const std::vector<std::string>& left);

// For the cause of a stopped run: the slot's image type and its file
// ("Bank0 APP Image (app-<md5>.bin)"), and what it lacks.
std::string CfuSlotText(const CBasePackOper& oper, int32_t slot);
std::string CfuNoImageText(const CBasePackOper& oper, int32_t slot);
std::string CfuNoImageTypeText(const CBasePackOper& oper, int32_t slot);
std::string CfuNoVersionText(const CBasePackOper& oper, int32_t slot);

// A bank pair: its names from the version text of the bank's OTA header
// image, and its offer (class = bank, CFU number 0, length 0) carrying the
// header's TLV_VERSION, none when the header has no such record.
struct CfuBankPair {
  CfuFileNames names;
  std::optional<CfuOfferBytes> offer;
};

// Nullopt when the header slot holds no whole header.
std::optional<CfuBankPair> CfuBankPairOf(const CBasePackOper& oper, int32_t headerSlot, const std::string& basePath,
                                         int bank, CfuOfferForm form);

// The one-pair writer (Tirn3, Tirn4): Name.payload.bin with the blocks of
// every present image in slot order and Name.offer.bin in form A with the
// class and version the ranking chooses. No present image: no file at all
// (and the result is still kCfuOk, as for the other writers).
int WriteOnePairCfuFiles(const CBasePackOper& oper, const ImageBitmap& present,
                         const std::string& basePath, const CfuOfferRanking& ranking);

}  // namespace tessaly
