#pragma once
// The key table of JSON job files: which key, under which JSON object, moves
// which field of a job record. The reader and the writer (core/jsonjob.h)
// know no key; they walk this table, and the members of a printed object
// follow the table's order.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/packconfig.h"

namespace tessaly {

// Value kinds of a table entry. Only these three occur in the table.
enum JsonKind : int {
  kJsonObject = 0,      // a JSON object whose keys are entries further down
  kJsonText = 1,        // a JSON string, held in a text or an integer field
  kJsonObjectList = 6,  // a JSON array of objects
};

// The records one read or one write works on: the job record and the
// current element of the "User Data" list.
struct JsonRecords {
  PackConfig& config;
  UserDataInfo& current;
};

// One entry of the key table. Targets are accessors applied to the records
// of the call, so one table serves the read side and the write side.
struct JsonStruct {
  std::string parentPath;  // dotted path of the holding object: "root", "root.Files.APP Image"
  std::string name;        // the key
  JsonKind type = kJsonObject;
  // kJsonText: exactly one of these is set. An integer target means the JSON
  // string holds a number; a shared text target is a text that the
  // elements of a list pass on to one another.
  std::function<std::string&(JsonRecords)> text;
  std::function<int32_t&(JsonRecords)> integer;
  std::function<SharedText&(JsonRecords)> sharedText;
  // kJsonObjectList, reading: called with true before the first element and
  // with false after each element.
  std::function<void(JsonRecords, bool)> arrayReadHook;
  // kJsonObjectList, writing: makes element `index` current and says
  // whether it exists.
  std::function<bool(JsonRecords, int32_t)> arrayWriteGetter;
  // kJsonObjectList, reading: the most elements a text may hold (0: no
  // bound). A text with more is refused before anything is read.
  size_t maxElements = 0;
};

// The most "User Data" elements a job or a mega pack may list: the rows the
// user-data dialog offers. Each element copies the current record, which
// inherits the texts of the elements before it; the texts are shared, not
// copied, so what the reader holds stays near the size of the text.
inline constexpr size_t kMaxUserDataElements = 1024;

// The short name of an image under "Files": "Bank0 X" is "X", "Bank1 X" is
// "X Bank1", any other name is its own short name.
std::string FilesShortName(std::string_view imageName);

// The 230 fixed entries, in table order.
std::vector<JsonStruct> BuildFixedJsonEntries();

// Appends the 209 entries of the "Images" object: one object per image name
// in byte order of the names, each with "Path" and "Address", and for
// "Bank0 OTA Header File" also "Version" and "RSA Path".
void AddImagesJsonEntries(std::vector<JsonStruct>& table);

// Gives the record every image name the table addresses (the 9 names a new
// record lacks), each with an empty PackImageInfo.
void AddJsonImageNames(PackConfig& config);

// The finished table (fixed entries, then the image entries), built once.
const std::vector<JsonStruct>& JsonSchemaTable();

}  // namespace tessaly
