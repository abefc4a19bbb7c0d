#pragma once
// Reading and writing of pack jobs as JSON text: the JSON job file of the
// command line and the JSON description inside a mega pack. The walkers
// know no key; they follow the key table (core/jsonschema.h).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonschema.h"
#include "core/packconfig.h"

namespace tessaly {

// Result of reading a text that is not JSON or whose top value is not an
// object; nothing was read.
inline constexpr int kJsonNotAnObject = -2;
// Result of reading a text with a list longer than its entry's maxElements
// (a "User Data" of more than kMaxUserDataElements); nothing was read.
inline constexpr int kJsonTooManyElements = -3;

// Reads `text` into the records along `table`. Only fields whose keys the
// text holds change (keys compare without regard to ASCII case); unknown
// keys and members of the wrong JSON type are ignored. Returns 0, or
// kJsonNotAnObject or kJsonTooManyElements (with a trace naming the list)
// with the records untouched; then `why`, when given, says in plain words
// what is wrong and where ("it is not JSON: the parser stopped at offset 21
// (line 1, column 22) of its 22 bytes", "it holds a JSON array, not a JSON
// object", "it nests arrays and objects deeper than the 1000 levels the
// reader takes, at ...", "\"User Data\" lists more than 1024 elements").
// The text need not be zero-terminated. A text there is not the memory to
// read is none of these: that throws OutOfMemoryError (platform/freshmemory.h),
// as the reading of JSON text below does.
int ParseJsonSetting(std::span<const JsonStruct> table, JsonRecords into, std::string_view text,
                     std::string* why = nullptr);

// Prints the records along `table` as formatted JSON (tabs, members in table
// order), leaving out empty texts, integers not set, and objects and arrays
// that end up empty. An empty record prints as an empty object.
std::string PrintJsonSetting(std::span<const JsonStruct> table, JsonRecords from);

// Reads a JSON integer text: "0x"/"0X" first means base 16, otherwise base
// 10; reading stops at the first character that does not belong to the
// number, no digits gives 0, values beyond 32 bits give the nearest limit
// (so 0xFFFFFFFF reads as 0x7FFFFFFF), and an empty text is kPackNotSet.
int32_t ParseJsonInteger(std::string_view text);

// The keys of the members of the object at dotted `path` (e.g. "root.Files";
// each step found as the reader finds it, without regard to ASCII case)
// that no entry of `table` under that path names. The reader ignores such
// members; a caller that must not let them pass unnoticed asks here. Empty
// when the text is no JSON object or the path leads to no object; throws
// OutOfMemoryError when the text cannot be read for want of memory.
std::vector<std::string> JsonMembersWithoutEntry(std::span<const JsonStruct> table, std::string_view text,
                                                 std::string_view path);

// A member of a JSON object: its key as the text spells it, and the name of
// the entry of the table that reads it (empty when none does).
struct JsonMemberKey {
  std::string key;
  std::string entry;
};
// Every member of the object at dotted `path`, found as for
// JsonMembersWithoutEntry, in the text's order: a caller that names a
// member back to the text's author names it as the author wrote it.
std::vector<JsonMemberKey> JsonMemberKeys(std::span<const JsonStruct> table, std::string_view text,
                                          std::string_view path);

// The most lines JsonJobKeyWarnings gives for one text, its last line
// counting the rest: a job file of millions of stray keys must not turn
// into a log many times its size.
inline constexpr size_t kMaxJsonKeyWarnings = 100;

// One line (without a line end) for each member of the JSON object `text`
// that the reader passes over or reads otherwise than its entry holds: a
// key no entry under its object names (`"Output" "Folder": unknown key
// (ignored)`), or a value of another JSON kind than its entry takes
// (`"Output": a JSON string where a JSON object is expected (ignored)`; a
// "User Data" that is no array, or an element of it that is no object, says
// how it is read instead). A place is the chain of keys that leads to it,
// as the text writes them (control bytes escaped), and "element <n>"
// (counted from 1) for an element of a list. Members are taken in the
// text's order. A member whose key an entry names but that comes after an
// earlier member of the same name is left alone, as the reader leaves it.
// Keys directly under an object of `checkedElsewhere` (dotted paths,
// e.g. "root.Files") are the caller's to judge and are not named. At most
// kMaxJsonKeyWarnings lines; empty when the text is no JSON object.
std::vector<std::string> JsonJobKeyWarnings(std::span<const JsonStruct> table, std::string_view text,
                                            std::span<const std::string_view> checkedElsewhere = {});

// The process-wide records: JSON text is read into JsonReadConfig and
// written from JsonWriteConfig; JsonCurrentUserData is the "User Data"
// element being moved. Both job records hold all 69 image names.
PackConfig& JsonReadConfig();
PackConfig& JsonWriteConfig();
UserDataInfo& JsonCurrentUserData();

// Reads a zero-terminated text into JsonReadConfig: -1 for a null text,
// kJsonNotAnObject for text that is not a JSON object,
// kJsonTooManyElements for a "User Data" of more than kMaxUserDataElements
// elements, 0 otherwise.
int JsonParseFunc(const char* text);
// The same for `length` bytes that need not be zero-terminated (the JSON
// area of a mega pack); bytes after the JSON value are ignored. A text that
// is refused says why in `why`, as ParseJsonSetting does. A null text of
// length 0 is the empty text; of any other length it gives -1.
int JsonParseFunc(const char* text, size_t length, std::string* why = nullptr);

// Prints JsonWriteConfig into *buffer (replacing its content) and returns
// the text's length in bytes; -1 for a null buffer. Callers with a size
// limit check the length themselves.
int JsonPrintFunc(std::string* buffer);

}  // namespace tessaly
