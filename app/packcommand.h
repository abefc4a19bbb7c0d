#pragma once
// The pure parts of the main dialog's pack command: the packet name and
// output folder, the compression marks, the list of required or forbidden
// images, the walk that finds user data clashing with images, and the
// packet record appended to "./PacketInfo.txt". The dialog feeds them its
// control states and rows; they touch no control.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/packrecords.h"
#include "platform/host.h"

namespace tessaly {

// How one pack run ended. Only command-line jobs read it.
enum class PackOutcome {
  kDone,       // every output was written
  kFailed,     // a check or a writer stopped the run
  kCancelled,  // the user answered a question with Cancel
};

// The packet name used when "File Name" is not checked.
inline constexpr std::string_view kDefaultPacketName = "ImgPacketFile.bin";
// The output folder of a hand-over run when "Save Path" is not checked.
inline constexpr std::string_view kHandOverPacketFolder = "./PacketFiles/";
// Where packet records go unless a caller points elsewhere.
inline constexpr std::string_view kPacketInfoPath = "./PacketInfo.txt";
// The line that ends every packet record (54 slashes).
inline constexpr std::string_view kPacketInfoRule = "//////////////////////////////////////////////////////";

// The packet name: the edit's text when "File Name" is checked (nullopt when
// it is empty), else kDefaultPacketName; ".bin" is appended unless the name
// holds ".bin" anywhere (case-sensitive, so "a.BIN" gets it and "x.bin.old"
// does not).
std::optional<std::string> ChoosePacketName(bool fileNameChecked, std::string_view editText);

// The output folder, ending in '/': the edit's text + "/" when "Save Path" is
// checked (nullopt when it is empty), else "./PacketFiles/" when handing over
// and "./" otherwise.
std::optional<std::string> ChoosePacketFolder(bool savePathChecked, std::string_view editText, bool handOver);

// One image row as the pack command reads it.
struct PackRowText {
  std::string type;     // column 0
  std::string path;     // column 1
  std::string address;  // column 2
  std::string size;     // column 3, decimal
};

// [HighLevel] OTA_TMP_SIZE of the layout file as a hexadecimal number; 0 when
// the key is missing or empty.
uint32_t ReadLayoutOtaTmpSize(const std::filesystem::path& layoutPath);

struct CompressionChoice {
  bool compressChecked = false;  // "Compress Data"
  bool rawChecked = false;       // "RAW Data"
  bool otaChecked = false;       // "ForOTA"
  bool layoutLoaded = false;
  uint32_t otaTmpSize = 0;       // ReadLayoutOtaTmpSize of the loaded layout
};

// The image types to mark for compression before the writer is built, in
// row order:
// - "Compress Data" with a layout: every row whose size (decimal, compared
//   unsigned) exceeds OTA_TMP_SIZE;
// - "Compress Data" without a layout: both banks' APP and upperstack images;
// - otherwise, "RAW Data" and "ForOTA" with a layout whose OTA_TMP_SIZE is not
//   0: the bank-0 APP image, for the single-bank OTA raw image only.
std::vector<std::string> CompressionMarks(const CompressionChoice& choice, std::span<const PackRowText> rows);

// One line per row whose type is in `fileTypes` and whose slot is set in
// `bits`: type + " is required.\r\n" when its path is empty, else
// type + " is not required.\r\n".
std::string ReadyInfoText(std::span<const PackRowText> rows, const std::map<std::string, FileTypeInfo>& fileTypes,
                          const ImageBitmap& bits);

// A flash range [start, end) of a user-data file or an image row, in 64 bits
// so that no sum wraps.
struct FlashSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The first clash of ranges sorted by start and then end: a range that
// starts below the flash base (`before` empty) or before the end of the
// range before it (`before`); indexes into the ranges as given. Ranges
// starting at 0 (rows without an address) take no part; touching ranges do
// not clash.
struct FlashSpanClash {
  size_t span = 0;
  std::optional<size_t> before;
};
std::optional<FlashSpanClash> FirstFlashSpanClash(std::span<const FlashSpan> spans, uint32_t flashBase);
// True when the ranges clash as above.
bool FlashSpansConflict(std::vector<FlashSpan> spans, uint32_t flashBase);

// The packet record as it lies on disk: "Time:yy-mm-dd HH:MM:SS ", the file
// name of every row's path (after the last '/' or '\'; empty for an empty
// path), the packet name and the rule, each line ending CR CR LF (the form
// existing record files have).
std::string BuildPacketInfoRecord(const LocalTime& now, std::span<const std::string> rowPaths,
                                  std::string_view packetName);

// Appends the record to the file (created when missing) with one write.
// False when it cannot be written, or when a symlink or anything but a
// regular file is in its place; the file is then left as it was.
bool AppendPacketInfo(const std::filesystem::path& path, std::string_view record);
// The same; on failure `cause` names the file and why, with the system's
// error text where there is one ("writing into ./PacketInfo.txt failed: No
// space left on device", "./PacketInfo.txt is a folder").
bool AppendPacketInfo(const std::filesystem::path& path, std::string_view record, std::string& cause);

}  // namespace tessaly
