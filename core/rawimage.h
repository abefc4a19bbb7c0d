#pragma once
// Raw images of flash contents, written beside the image packet: the raw
// flash image of the whole flash (mass production) and the OTA raw images
// that hold the images of an OTA bank back to back (dual bank: one file per
// bank and one of both; single bank: one file of the bank-0 images).
//
// Every writer places the payloads of the selected, merged image slots (the
// 512-byte header left out), takes sizes from the layout sizes, names each
// file after the MD5 of its own finished contents and writes it once, already
// under that name. A writer that fails writes nothing for the image set it
// was building; files of an earlier set of the same call stay.
//
// The packet writer forwards its raw-image members here and fills the
// inputs from its own state and the pack job.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/basepackoper.h"
#include "core/packrecords.h"
#include "platform/files.h"
#include "platform/md5.h"

namespace tessaly {

// Appends the 32 lower-case hex digits of the MD5 of `length` bytes at
// `data` to `md5Text`; 0 on success. Every output file is named with it.
using Md5Callback = std::function<int(const uint8_t* data, uint32_t length, std::string& md5Text)>;
// The same for a file whose bytes lie in several pieces, taken in order.
using Md5PiecesCallback = std::function<int(BytePieces pieces, std::string& md5Text)>;

// Where a pack's own lines go: the job's log, the same output as every
// other line of the run (the dialog's standard output outside a job). The
// writers call it on the thread that runs them; without one the lines are
// dropped.
using LogOutput = std::function<void(std::string_view line)>;

// A user-data file placed in the raw flash image.
struct RawUserData {
  std::string address;                         // hexadecimal, "0x" accepted
  std::optional<std::span<const uint8_t>> data;  // nullopt: no data loaded
  int32_t size = 0;                            // bytes of `data` to place
};

// The "DFU Block Size" value that means "not set", and the block used then.
inline constexpr int32_t kDfuBlockNotSet = INT32_MIN;  // 0x80000000
inline constexpr int32_t kDefaultDfuBlock = 232;

// Layout-size names with a meaning of their own.
inline constexpr char kFlashSizeKey[] = "FLASH_SIZE";
inline constexpr char kOtaTmpSizeKey[] = "OTA_TMP_SIZE";

struct RawImageInputs {
  // The operator whose merged slots are placed; only read.
  const CBasePackOper& oper;
  // Result of the operator's merge; anything but 0 fails every writer.
  int32_t mergeResult = 0;
  // The slots to place (bit n = slot n).
  ImageBitmap selection{};
  // FLASH_SIZE, OTA_TMP_SIZE and the layout size of each listed image type
  // (-1: not known).
  std::map<std::string, int32_t> layoutSizes{};
  // Output folder + "/" + stem; kind suffix, MD5 and ".bin" are appended.
  std::string outputBase = "./ImgPacketFile";
  Md5Callback md5{};
  // User data of the job, placed after the images in list order.
  std::vector<RawUserData> userData{};
  // Block the dual-bank images are rounded to; kDfuBlockNotSet = 232.
  int32_t dfuBlockSize = kDfuBlockNotSet;
  // When set, the path of each file written is appended to it.
  std::vector<std::string>* written = nullptr;
  // When set, each file is only prepared into it, to be named by its
  // commit with the run's other outputs; otherwise it is named at once.
  OutputCommit* outputs = nullptr;
  // The lines that name a layout size the writers could not find.
  LogOutput log{};
};

// Result codes of the dual-bank writer beyond the historical ones.
inline constexpr int kRawImageLongerThanLayout = -5;  // a payload exceeds its layout size
inline constexpr int kRawBadDfuBlock = -6;            // DFU Block Size 0 or less

// The raw flash image base + "_RAW-" + md5 + ".bin" of FLASH_SIZE bytes:
// 0, or -1 (no or bad FLASH_SIZE, merge failed, an image or user-data entry
// outside the flash or without data, MD5 or write failed). An image there
// is not the memory for throws OutOfMemoryError with its size: every writer
// below fails that way, before it writes a file.
int GenerateRawDataMP(const RawImageInputs& in);

// The OTA raw images: -1 without OTA_TMP_SIZE; else the writer of the files
// RawImageKinds names: the single-bank writer for one (OTA_TMP_SIZE > 0),
// the dual-bank writer for three.
int GenerateRawDataOTA(const RawImageInputs& in);

// The one home of the raw images' names: the kinds of file the writer for
// `mp` (GenerateRawDataMP, else GenerateRawDataOTA) names for these layout
// sizes, in the order it writes them ("_RAW-"; "_OTA_RAW-" for a single
// bank; "_OTABANK0_RAW-", "_OTABANK1_RAW-" and "_OTA_RAW-" for two; none
// without OTA_TMP_SIZE, which the writer refuses), so that a run can weigh
// every name before it writes the first file.
std::vector<std::string_view> RawImageKinds(bool mp, const std::map<std::string, int32_t>& layoutSizes);
// The name an output of `kind` takes: base + kind + md5 + ".bin" (the
// packet's kind is "-", the mega pack's "_WithUserData-").
std::string OutputFileName(std::string_view outputBase, std::string_view kind, std::string_view md5);

// One image per bank (_OTABANK0_RAW-, _OTABANK1_RAW-) and both joined
// (_OTA_RAW-), each rounded up to the DFU block: 0; -1 merge failed; -2 a
// selected image's layout size is -1; -3 a held type has no layout size;
// -4 the banks differ in size; kRawImageLongerThanLayout; kRawBadDfuBlock;
// -8 MD5 failed; -9 a file could not be written.
int GenerateRawDataDualBank(const RawImageInputs& in);

// One image of bank 0 (ROM patch, secure boot loader, upperstack, APP) as
// base + "_OTA_RAW-" + md5 + ".bin": 0; -1 no or bad OTA_TMP_SIZE; -2 merge
// failed; -3/-5/-7 the ROM patch / boot loader / upperstack layout size is
// -1, missing or smaller than its payload; -10/-4/-6/-4 the ROM patch / boot
// loader / upperstack / APP would pass OTA_TMP_SIZE; -8 MD5 failed; -9 write
// failed; -11 no ROM patch without the notready marker.
int GenerateRawDataSingleBank(const RawImageInputs& in);

}  // namespace tessaly
