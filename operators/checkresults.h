#pragma once
// Results of the generations' image checks. Positive values name string-table
// messages that the main dialog shows; the MD5 name check adds 200, 201 and
// 206 (core/md5check.h), and 202 is kResultNoFileSize (core/basepackoper.h).
namespace tessaly {

inline constexpr int kResultFileMissing = 3;        // the file does not exist or cannot be opened
inline constexpr int kResultDependVersionLow = 102; // "Bin Version lower than Depend!\r\n"
inline constexpr int kResultIcTypeError = 103;      // ":File IC type error!\r\n"
inline constexpr int kResultNoBinId = 203;          // ": Cannot find File Bin ID in header!\r\n"
inline constexpr int kResultBinIdError = 204;       // ": File Bin ID error! \r\n"
inline constexpr int kResultNoVersion = 205;        // ": Cannot find File Version in header!\r\n"
inline constexpr int kResultFileSizeError = 207;    // ": File Size error! \r\n"
inline constexpr int kResultImageTypeError = 210;   // ":Image Type error!\r\n"

}  // namespace tessaly
