#pragma once
// Results of the generations' image checks. Positive values name string-table
// messages that the main dialog shows; the MD5 name check adds 200, 201 and
// 206 (core/md5check.h), and 202 is kResultNoFileSize (core/basepackoper.h).
// A check that refuses a file for what it holds notes why, with the values
// it compared, as the failure's cause (platform/failure.h); the texts below
// are those causes, one sentence about the file ("it ...", "its ...").
#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

inline constexpr int kResultFileMissing = 3;        // the file does not exist or cannot be opened
inline constexpr int kResultDependVersionLow = 102; // "Bin Version lower than Depend!\r\n"
inline constexpr int kResultIcTypeError = 103;      // ":File IC type error!\r\n"
inline constexpr int kResultNoBinId = 203;          // ": Cannot find File Bin ID in header!\r\n"
inline constexpr int kResultBinIdError = 204;       // ": File Bin ID error! \r\n"
inline constexpr int kResultNoVersion = 205;        // ": Cannot find File Version in header!\r\n"
inline constexpr int kResultFileSizeError = 207;    // ": File Size error! \r\n"
inline constexpr int kResultImageTypeError = 210;   // ":Image Type error!\r\n"

// Why an image is not one of this chip (`chipCode`, whose images carry
// `expected`): the chips its chip byte `found` names ("it is an image for
// 6093D (chip byte 0x09), not for this chip, 6093C (chip byte 0x05)"), or
// that it carries no chip byte at all (nullopt). A chip that reads its byte
// from a header record and finds none passes the byte after the header as
// `afterHeader`: when that names a chip whose images carry the byte there,
// the image is named as that chip's dialog names it.
std::string ChipMismatchCause(std::optional<uint8_t> found, uint8_t expected, int32_t chipCode,
                              std::optional<uint8_t> afterHeader = std::nullopt);

// Why an image's length does not match the payload length its header gives.
std::string FileSizeMismatchCause(uint32_t payloadLength, uint64_t headerSize, uint64_t fileSize);

// Why an image is not one for the row `rowName`: the Bin ID its header
// gives against the one the row takes ("its Bin ID 0x0100 is not the Bin ID
// 0x0300 the Bank0 APP Image row takes").
std::string BinIdMismatchCause(uint32_t found, uint32_t expected, const std::string& rowName);

}  // namespace tessaly
