#pragma once
// The pack job held in memory: which flash layout, pack mode and chip, which
// image file goes where, what the output is called and which user-data files
// go into flash. One record type serves both directions: JSON text is read
// into one record and written from another (see core/jsonjob.h).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sharedtext.h"

namespace tessaly {

// Integer fields of a job use the most negative 32-bit value for "not set";
// text fields use the empty string.
inline constexpr int32_t kPackNotSet = INT32_MIN;

// The chip name a job record holds until a job names another.
inline constexpr std::string_view kDefaultIcType = "6093C";

// Where one image comes from; empty texts mean "not given".
struct PackImageInfo {
  std::string path;
  std::string address;  // flash address as the job spells it
};

// One user-data file placed in flash. Copies own their own data block (or
// have none when the source has none); the texts, which no one changes in
// place, are shared between copies.
struct UserDataInfo {
  SharedText path;
  SharedText name;
  SharedText address;
  std::optional<std::vector<uint8_t>> data;  // the content once loaded
  int32_t size = kPackNotSet;                // content length in bytes
};

struct PackOtaInfo {
  std::string version;
  std::string pid;
  std::string vid;
  int32_t dfuBlockSize = kPackNotSet;  // block size of dual-bank OTA raw images
};

struct PackOtaHeader {  // the bank 0 OTA header file
  std::string version;
  std::string rsaPath;
};

struct PackPacket {
  std::string name;
  int32_t size = kPackNotSet;
};

struct PackOutput {
  std::string path;  // output folder
  std::string name;  // output file name
};

// One image name the job model knows. The list below is in the order of the
// "Files" object of a job file; `inNewRecord` marks the 60 names a freshly
// constructed record holds, the other 9 arrive with the key table.
struct PackImageName {
  std::string_view name;
  bool inNewRecord;
};

// All 69 image names, in "Files" order. The single source of the names: the
// record's image map and both image parts of the key table come from it.
std::span<const PackImageName> PackImageNames();

struct PackConfig {
  std::string flashMap;
  std::string packMode;  // "MP", "OTA", "CFU", "RAW", "COMPRESS" words
  std::string icType{kDefaultIcType};
  PackOtaInfo otaInfo;
  PackOtaHeader otaHeader;
  PackPacket packet;
  PackOutput output;
  // Keyed by image name, ordered byte by byte (upper case before lower).
  std::map<std::string, PackImageInfo> images;
  std::vector<UserDataInfo> userData;  // in job order

  // Empty texts except icType, integers not set, no user data, and the 60
  // names of a new record, each with an empty PackImageInfo.
  PackConfig();

  // Prepares the record for another text: empties flashMap, packMode, the
  // packet, the user-data list and every image's path and address (the names
  // stay) and sets icType back to the default. OTA info, the OTA header and
  // the output keep their values.
  void Reset();
};

}  // namespace tessaly
