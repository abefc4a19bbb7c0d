#pragma once
// CBasePackOper: the base of every pack operator. One operator per chip
// generation knows that generation's image types, layout and file rules; the
// base owns what they share: the 256-slot image table, the sub-files loaded
// from image files, the layout map, the packet tail and the flash-layout file
// a packet carries. Generations derive from this class directly, fill the
// maps in their constructors and override the operations whose rules differ.
//
// Results follow the system's convention: 0 success, a positive string-table
// message id, or a negative number naming the failing step.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/headertlv.h"
#include "core/loadedinputs.h"
#include "core/md5check.h"
#include "core/packettail.h"
#include "core/packrecords.h"
#include "core/unpackplan.h"

namespace tessaly {

class OutputCommit;  // platform/files.h

// Results of LoadImageFile (and, from -5 on, of LoadImageFileByBinId).
inline constexpr int kLoadUnknownImage = -1;   // name not in the layout, or its slot out of range
inline constexpr int kLoadNoFileSize = -2;     // no TLV_FILE_SIZE record in the header
inline constexpr int kLoadCannotOpen = -3;     // missing or unreadable file
inline constexpr int kLoadTooShort = -5;       // file shorter than 512 + TLV_FILE_SIZE
inline constexpr int kLoadExtraTooLong = -6;   // trailing block longer than 65535 bytes
inline constexpr int kLoadBadFileName = -7;    // name a packet tail cannot carry
// A trailing block of exactly 124 bytes: its 16-bit length (7C 00) reads as
// the "|" that opens the next tail entry, so no packet can carry the file.
inline constexpr int kLoadExtraUnreadable = -8;
// An empty file, where a generation takes files whole (no packet can tell
// an empty image from an absent one).
inline constexpr int kLoadEmptyFile = -9;
// The bytes loaded do not have the MD5 the file's name carries (on a layout
// row that checks it).
inline constexpr int kLoadMd5Mismatch = -10;

// Results of the image-size queries that come from the string table.
inline constexpr int kResultNoFileSize = 202;  // header without TLV_FILE_SIZE
inline constexpr int kResultImageTooLarge = 207;  // ": File Size error! \r\n": larger than the flash

class CBasePackOper {
 public:
  CBasePackOper() = default;
  virtual ~CBasePackOper() = default;
  CBasePackOper(const CBasePackOper&) = delete;
  CBasePackOper& operator=(const CBasePackOper&) = delete;

  // --- Virtual operations -------------------------------------------------

  // The file checks of the name's layout row (its size, the name a packet
  // carries, the MD5 its name gives): 0, 200, 201, 206 or 207, and for a
  // refusal why, in plain words, in `cause` (empty where the result says
  // all). Generations call it for that part of their own checks.
  virtual int CheckImageFile(const std::string& name, const std::string& path, std::string& cause);
  // The same for a caller that needs only the verdict.
  int CheckImageFile(const std::string& name, const std::string& path) {
    std::string cause;
    return CheckImageFile(name, path, cause);
  }
  // Empties the image table below GetMaxImageCount(), the tail and the
  // sub-files; keeps the layout maps, the flash-layout file and
  // unPackSaveList.
  virtual void ResetImages();
  // Stores the hexadecimal address (a leading "0x" is accepted) in an unset
  // slot; 0 also when the slot already holds that address, -1 when it holds
  // another (unchanged), -2 for a text without hex digits or a bad slot.
  virtual int SetSlotAddress(const std::string& hexText, int32_t slot);
  // Loads the file as a sub-file of the name's slot: 0 or a kLoad* code.
  // The bytes loaded are hashed as they are read; on a row that checks the
  // MD5 their digest must be the one the file's name carries
  // (kLoadMd5Mismatch otherwise).
  virtual int LoadImageFile(const std::string& name, const std::string& path);
  // As LoadImageFile, the image name being the first binIdMap entry (in name
  // order) whose Bin ID is the header's TLV_BIN_ID: -1 missing file, -2 file
  // cannot be read, -3 no such image, -4 no TLV_FILE_SIZE, -5 to -7 as
  // LoadImageFile.
  virtual int LoadImageFileByBinId(const std::string& path);
  // Merges the sub-files into the slots, stamps their flash addresses,
  // builds the tail (PacketTailOptions) and compresses the flagged slots
  // through CompressImage, then checks that the packet reads back as it
  // went in (CheckPacketReadsBack, with the options the unpack reads it
  // with): 0, or a kBuild* code (kBuildReadBackDiffers when it does not
  // read back).
  virtual int BuildPacketData();
  // The unpack of a packet whose tail and stored images the caller has set,
  // in the two steps below on a plan the operator keeps: the first checks
  // (CheckSubImagesOfPacket with `chipFlash`), keeps the flash-layout file
  // and lists the sub-files in subFileList (names, headers and trailing
  // blocks; their payloads stay in the packet until they are written):
  // 0, or a kSplit* code. The second writes the checked sub-files into
  // `folder` (SaveCheckedSubImages) and lists them in unPackSaveList, which
  // it empties first: 0, or -1 (nothing checked, or a failed write). Callers
  // that need the cause in words use the two steps below themselves.
  virtual int GetSubImageNameFromPacket();
  virtual int SaveSubImageFromPacket(const std::string& folder);
  // The unpack's two steps. The first reads the packet's tail and stored
  // images (set by the caller) into `plan` with every check an unpack makes
  // before it writes, the flash-layout file as GetSubImageNameFromPacket:
  // 0, or a kSplit* code with plan.cause (kSplitTooLarge for a slot whose
  // payload, or slots whose payloads together, claim more than
  // UnpackPayloadBound(chipFlash), refused before anything is expanded).
  // The second writes the planned sub-files into `folder`, one slot's
  // expansion at a time, and records them in unPackSaveList: 0, or -1.
  virtual int CheckSubImagesOfPacket(uint64_t chipFlash, PacketUnpackPlan& plan);
  // The payload CheckSubImagesOfPacket will weigh for a slot of `size`
  // stored bytes, told from the first bytes of its stored image (`start`:
  // its first kHeadClaimPeekLen bytes, or all of a shorter one), so that a
  // packet's head can be weighed before its images are read: what follows
  // the header of a stored image; nullopt when only the whole image can
  // tell (one that may be compressed, or is shorter than its header).
  virtual std::optional<uint64_t> HeadPayloadOfSlot(uint32_t size, std::span<const uint8_t> start) const;
  // The names of the files of the slot claims[which] for a refusal from
  // the packet's head, as the tail (tailData, read before the images)
  // lists them, told from the payloads the head shows: empty when the tail
  // cannot tell without the images.
  virtual std::string HeadSlotFileNames(std::span<const HeadSlotClaim> claims, size_t which);
  virtual int SaveCheckedSubImages(PacketUnpackPlan& plan, const std::string& folder);
  // What the unpack of a packet of the loaded images will weigh, before the
  // packet is built: each present slot's payload and files.
  virtual std::vector<PackedSlot> PackedSlots() const;
  // Adds the file's payload length (and 512 for the header once) to the
  // slot's size: 0, 202 (no TLV_FILE_SIZE), 206 (cannot open), -1 (name
  // not in the layout).
  virtual int AddImageSize(const std::string& name, const std::string& path);
  virtual std::string GetImageVersionString(const std::string& path) const;
  virtual std::string GetHeaderVersionString(HeaderView header, char separator) const;
  // 102 when a dependency of the named image is not met (its slot bit set in
  // `unmet`), 0 when met, -1 for a name outside the layout.
  virtual int CheckImageDependencies(const std::string& name, ImageBitmap& unmet) = 0;
  // `address` = the file's TLV_FLASH_ADDR, or kUnsetAddress; 0, or 3 when
  // the file cannot be opened.
  virtual int GetImageFlashAddress(const std::string& path, uint32_t& address) const = 0;
  // Bound of every loop over slots.
  virtual int32_t GetMaxImageCount() const;
  // Fills the warning and error sets for a pack mode ("MP", "OTA", "CFU").
  virtual void CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected,
                                   const ImageBitmap& present, ImageBitmap& warnings,
                                   ImageBitmap& errors);
  // Switches the layout for Merge OTA Bank Mode where a generation has two.
  virtual void SelectLayoutMap(bool mergeOtaBank);
  // Writes CFU offer and payload files; the base writes nothing.
  virtual int WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                                const std::string& basePath);
  // The header's TLV_FILE_SIZE (as a signed 32-bit value), or -1 for an
  // empty path, an unreadable file or a header without the record.
  virtual int32_t GetImagePayloadSize(const std::string& path) const;
  // Block compression of an image payload into `out` (its size is the
  // capacity); `outLen` receives the length written. The base runs the
  // shared block compression: 0, kCompressNoRoom or kCompressNotCompressible.
  virtual int CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen);
  // Expands a block-compressed payload into `out`; `outLen` receives the
  // length written, 0 when the input is not compressed.
  virtual int DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen);
  // The expansion an unpack uses (and the read-back check of
  // BuildPacketData): block by block into `out`, which grows with what the
  // blocks produce, never past `limit` bytes. The base runs the shared
  // ExpandImage; a generation with its own block format overrides it
  // together with DecompressImage.
  virtual int ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out);
  virtual int FindHeaderTlv(uint16_t type, HeaderView header) const;
  // The slot's cfuTypeMap entry: "" and -1 when it has none.
  virtual std::string GetCfuTypeName(int32_t slot) const;
  virtual int GetCfuTypeNumber(int32_t slot) const;

  // --- Non-virtual members ------------------------------------------------

  // Reads the flash layout file whole, to be carried in a packet: 0, or -1
  // (the file carried so far stays).
  int LoadFlashMapFile(const std::string& path);
  // Writes the carried flash-layout file as folder/name: 0 (also when none
  // is carried), or -1 (a name that is not a plain file name, or a failed
  // write).
  int Unpack(const std::string& folder);
  bool HasFlashMap() const { return !flashMapName.empty(); }
  uint32_t flashMapLen() const { return static_cast<uint32_t>(flashMapData.size()); }
  uint32_t tailLen() const { return static_cast<uint32_t>(tailData.size()); }

  // Set or clear the compress flag of the name's slot; a name outside the
  // layout changes nothing. Always 0.
  int SetImageCompress(const std::string& name);
  int ClearImageCompress(const std::string& name);

  // The name's layout row, or null; never adds a row.
  const FileTypeInfo* FindFileType(const std::string& name) const;

  // The inputs of the run in progress (owned by whoever runs it), through
  // which the name checks and the loads read each file once; null outside a
  // run, when every check and load reads the file itself.
  void SetRunInputs(LoadedInputs* run) { runInputs_ = run; }
  LoadedInputs* runInputs() const { return runInputs_; }

  // The largest image file the flash can take, and what that flash is in
  // words ("the flash of the layout"): a larger file is refused from its
  // size before a byte of it is read. Set by whoever knows the flash; no
  // limit until then.
  void SetImageSizeLimit(InputLimit limit) { imageSizeLimit_ = std::move(limit); }
  const InputLimit& imageSizeLimit() const { return imageSizeLimit_; }
  // The first step of every image check: 0, or kResultFileSizeError for a
  // file larger than the limit, its size and the limit in `cause`. Reads
  // nothing of the file; a file that cannot be opened is left to the checks
  // that follow.
  int CheckImageFileSize(const std::string& path, std::string& cause) const;
  // The step after it: 0, or kResultNameFormatError for a file whose name
  // cannot travel in this generation's packets (UncarriedFileNameCause in
  // `cause`). A name the check passes is one LoadImageFile takes: the file
  // is refused where it is chosen, not when it is packed.
  int CheckImageFileName(const std::string& path, std::string& cause) const;
  // The MD5 step (CheckMd5FileName with this run's inputs and limit), its
  // cause in `cause`.
  int CheckImageFileMd5(bool checkMd5, const std::string& path, std::string& cause) const;
  // Why the file's name cannot travel in a packet of this generation and
  // come back as it was; empty when it can.
  virtual std::string UncarriedFileNameCause(const std::string& path) const;
  // The first `size` bytes of the file (zero-padded when it is shorter) and
  // its length: from the bytes the run already holds, else read now;
  // nullopt when it cannot be opened.
  std::optional<std::vector<uint8_t>> ReadImageHead(const std::string& path, size_t size,
                                                    uint64_t* fileSize = nullptr) const;

  static std::string GetFileNameFromPath(const std::string& path);
  static int VerifyFileMD5(const std::string& path, const std::string& expected);

  // --- State ----------------------------------------------------------------

  std::vector<UnPackSaveInfo> unPackSaveList;  // drained by the unpack command
  // The files WritePayloadFiles wrote, appended in order for the pack
  // command's log (which clears it first). Its writers are const helpers.
  mutable std::vector<std::string> cfuFilesWritten;
  // When set, WritePayloadFiles only prepares its files into it (the
  // earlier run's offers it replaces to be removed first), to be named by
  // its commit with the run's other outputs; otherwise they are named as
  // they are written.
  mutable OutputCommit* cfuOutputs = nullptr;
  std::map<std::string, FileTypeInfo> fileTypeMap;  // the active layout
  std::map<int32_t, CfuTypeInfo> cfuTypeMap;        // by slot
  BinIdMap binIdMap;                                // image name -> TLV_BIN_ID
  std::vector<SubFileBin> subFileList;
  std::string flashMapName;            // file name of the carried layout file
  std::vector<uint8_t> flashMapData;   // its bytes
  std::vector<uint8_t> tailData;       // the packet tail
  uint32_t flashBase = 0;              // set by the generation
  std::array<ImageSlot, kImageSlotCount> images;
  // Cleared by a pack that reads nothing of a compressed slot but its stored
  // image (no raw image, no CFU files): BuildPacketData then keeps no plain
  // copy of a one-file compressed slot (BuildPacketImages' keepPlainImages).
  bool keepPlainImages = true;
  uint32_t headerSize = 0;             // 512, or 0 for headerless images
  // The largest flash of the chip this operator serves: the bound of an
  // unpack (UnpackPayloadBound); 0 when unknown. Set by the operator's maker.
  uint64_t chipFlash = 0;

 protected:
  // The slot of the name's layout row when it is one the loops reach, or -1.
  int32_t UsableSlotOf(const std::string& name) const;
  // The slots below GetMaxImageCount().
  std::span<ImageSlot> LoopSlots();

  // The tail options of this generation's packets, for the pack and the
  // unpack alike.
  virtual TailOptions PacketTailOptions() const { return TailOptions{}; }
  // The virtual ExpandImage as the shared tail code takes it.
  ExpandFn OperatorExpansion();

  // Turns the bytes of an image file into a sub-file of `slot`: 0,
  // kLoadNoFileSize or one of the refusals from kLoadTooShort on. Shared
  // with generations that load files under their own header rules.
  static int ParseImageFile(std::span<const uint8_t> file, const std::string& path, int32_t slot,
                            SubFileBin& out);
  // The file's bytes for loading into the name's layout row, through the
  // run's inputs when there is a run: 0, kLoadCannotOpen, or
  // kLoadMd5Mismatch when the row checks the MD5 and the name carries
  // another digest (a name without one is the name check's to refuse).
  int TakeCheckedInput(const std::string& name, const std::string& path, LoadedInput& out);

 private:
  // The layout file a packet carried (or none) becomes the operator's.
  void AdoptFlashMap(std::optional<CarriedFile> flashMap);
  LoadedInputs* runInputs_ = nullptr;
  InputLimit imageSizeLimit_;
  // The plan of GetSubImageNameFromPacket, for SaveSubImageFromPacket; its
  // views point into `images`, so any change to them drops it.
  PacketUnpackPlan unpackPlan_;
  bool unpackPlanChecked_ = false;
};

// Why a file name cannot travel in a packet tail and come back unchanged:
// it is empty, holds one of `delimiters` (which divide the tail's names),
// or is not valid UTF-8 (the tail stores names as UTF-16; the bytes that
// are none are named, escaped). Empty when it can.
std::string UncarriedNameCause(const std::string& name, std::string_view delimiters = "|:");

// True when UncarriedNameCause finds nothing against the name.
bool IsTailCarriableName(const std::string& name);

}  // namespace tessaly
