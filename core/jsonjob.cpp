#include "core/jsonjob.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <locale>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>

#include "platform/freshmemory.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;

struct JsonTextDeleter {
  void operator()(char* text) const { cJSON_free(text); }
};

// cJSON says that it could not allocate only as text it could not parse
// (a null tree): its allocations go through here, so that a lack of memory
// is told from a job file that is no JSON object, and fails the run as out
// of memory. A plain value, so that the thread needs no destructor for it.
thread_local size_t t_jsonUnallocated = 0;

void* JsonAllocate(size_t size) {
  void* bytes = std::malloc(size);
  if (bytes == nullptr) t_jsonUnallocated = size;
  return bytes;
}
void JsonFree(void* bytes) { std::free(bytes); }

// Installs the allocator once, before cJSON makes anything, so that all it
// frees it made through the same pair.
void UseJsonAllocator() {
  static const bool installed = [] {
    cJSON_Hooks hooks{JsonAllocate, JsonFree};
    cJSON_InitHooks(&hooks);
    return true;
  }();
  (void)installed;
  t_jsonUnallocated = 0;
}

constexpr char kReadingJson[] = "reading a JSON text";
constexpr char kWritingJson[] = "writing a JSON text";

// Throws OutOfMemoryError (for `what`) when cJSON could not allocate since
// UseJsonAllocator().
void ThrowIfJsonLackedMemory(const char* what) {
  if (const size_t size = t_jsonUnallocated; size != 0) {
    t_jsonUnallocated = 0;
    throw OutOfMemoryError(size, what);
  }
}

// A node cJSON could not make: it made none only for want of memory.
[[noreturn]] void ThrowJsonWriteLackedMemory() {
  ThrowIfJsonLackedMemory(kWritingJson);
  throw std::bad_alloc();
}

cJSON* Checked(cJSON* item) {
  if (item == nullptr) ThrowJsonWriteLackedMemory();
  return item;
}

class Walker {
 public:
  Walker(std::span<const JsonStruct> table, JsonRecords records)
      : table_(table), records_(records) {}

  void Decode(const std::string& path, const cJSON* object) {
    if (!cJSON_IsObject(object)) return;
    for (const JsonStruct& entry : table_) {
      if (entry.parentPath != path) continue;
      const cJSON* member = cJSON_GetObjectItem(object, entry.name.c_str());
      if (member == nullptr) continue;
      const std::string childPath = path + "." + entry.name;
      switch (entry.type) {
        case kJsonObject:
          Decode(childPath, member);
          break;
        case kJsonText:
          DecodeText(entry, member);
          break;
        case kJsonObjectList:
          DecodeList(entry, childPath, member);
          break;
      }
    }
  }

  // The first list under `object` (walked as Decode walks it) that holds
  // more elements than its entry allows, or null.
  const JsonStruct* OverlongList(const std::string& path, const cJSON* object) const {
    if (!cJSON_IsObject(object)) return nullptr;
    for (const JsonStruct& entry : table_) {
      if (entry.parentPath != path || entry.type == kJsonText) continue;
      const cJSON* member = cJSON_GetObjectItem(object, entry.name.c_str());
      if (member == nullptr) continue;
      const std::string childPath = path + "." + entry.name;
      if (entry.type == kJsonObject) {
        if (const JsonStruct* found = OverlongList(childPath, member)) return found;
        continue;
      }
      size_t count = 0;
      for (const cJSON* element = member->child; element != nullptr; element = element->next) {
        if (entry.maxElements != 0 && ++count > entry.maxElements) return &entry;
        if (const JsonStruct* found = OverlongList(childPath, element)) return found;
      }
    }
    return nullptr;
  }

  void Encode(const std::string& path, cJSON* object) {
    for (const JsonStruct& entry : table_) {
      if (entry.parentPath != path) continue;
      const std::string childPath = path + "." + entry.name;
      switch (entry.type) {
        case kJsonObject: {
          cJSON* child = Add(object, entry.name, cJSON_CreateObject());
          Encode(childPath, child);
          break;
        }
        case kJsonText:
          EncodeText(entry, object);
          break;
        case kJsonObjectList:
          EncodeList(entry, childPath, object);
          break;
      }
    }
  }

 private:
  // A member that is not a string leaves its target as it is.
  void DecodeText(const JsonStruct& entry, const cJSON* member) {
    if (!cJSON_IsString(member) || member->valuestring == nullptr) return;
    if (entry.text) {
      entry.text(records_) = member->valuestring;
    } else if (entry.sharedText) {
      entry.sharedText(records_) = member->valuestring;
    } else if (entry.integer) {
      entry.integer(records_) = ParseJsonInteger(member->valuestring);
    }
  }

  // The elements are the member's children: the items of an array, the
  // members of an object; a string, number, boolean or null has none and
  // just empties the list.
  void DecodeList(const JsonStruct& entry, const std::string& path, const cJSON* member) {
    if (entry.arrayReadHook) entry.arrayReadHook(records_, true);
    for (const cJSON* element = member->child; element != nullptr; element = element->next) {
      Decode(path, element);
      if (entry.arrayReadHook) entry.arrayReadHook(records_, false);
    }
  }

  void EncodeText(const JsonStruct& entry, cJSON* object) {
    if (entry.text || entry.sharedText) {
      const std::string& value = entry.text ? entry.text(records_) : entry.sharedText(records_).str();
      if (!value.empty()) Add(object, entry.name, cJSON_CreateString(value.c_str()));
    } else if (entry.integer) {
      const int32_t value = entry.integer(records_);
      if (value != kPackNotSet) {
        Add(object, entry.name, cJSON_CreateString(std::to_string(value).c_str()));
      }
    }
  }

  void EncodeList(const JsonStruct& entry, const std::string& path, cJSON* object) {
    cJSON* array = Add(object, entry.name, cJSON_CreateArray());
    if (!entry.arrayWriteGetter) return;
    for (int32_t index = 0; index < INT32_MAX && entry.arrayWriteGetter(records_, index); ++index) {
      cJSON* element = Checked(cJSON_CreateObject());
      cJSON_AddItemToArray(array, element);
      Encode(path, element);
    }
  }

  static cJSON* Add(cJSON* object, const std::string& name, cJSON* item) {
    Checked(item);
    if (!cJSON_AddItemToObject(object, name.c_str(), item)) {
      cJSON_Delete(item);
      ThrowJsonWriteLackedMemory();
    }
    return item;
  }

  std::span<const JsonStruct> table_;
  JsonRecords records_;
};

// Removes, depth first, every object and array that has no members left.
void DeleteEmptyNodes(cJSON* node) {
  cJSON* child = node->child;
  while (child != nullptr) {
    cJSON* next = child->next;
    if (cJSON_IsArray(child) || cJSON_IsObject(child)) {
      DeleteEmptyNodes(child);
      if (child->child == nullptr) cJSON_Delete(cJSON_DetachItemViaPointer(node, child));
    }
    child = next;
  }
}

// What kind of value a parsed item is, with its article.
const char* JsonKindText(const cJSON* item) {
  if (cJSON_IsObject(item)) return "a JSON object";
  if (cJSON_IsArray(item)) return "a JSON array";
  if (cJSON_IsString(item)) return "a JSON string";
  if (cJSON_IsNumber(item)) return "a JSON number";
  if (cJSON_IsBool(item)) return "a JSON boolean";
  if (cJSON_IsNull(item)) return "JSON null";
  return "a JSON value";
}

// Why the parser gave up at `offset` of `text`: where, in bytes and in
// lines and columns, and whether the nesting there went past the parser's
// depth (the stop is then on an opening bracket). The depth is counted over
// the text before the stop, outside strings.
std::string NotJsonText(std::string_view text, size_t offset) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "it is empty: no JSON object in it";
  size_t line = 1, column = 1, depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  // A text that ends too early stops the parser on its last byte.
  const std::string where = "offset " + std::to_string(offset) + " (line " + std::to_string(line) + ", column " +
                            std::to_string(column) + ")" + (offset + 1 >= text.size() ? ", the last" : "") +
                            " of its " + std::to_string(text.size()) + " bytes";
  if (depth >= CJSON_NESTING_LIMIT && offset < text.size() && (text[offset] == '[' || text[offset] == '{'))
    return "it nests arrays and objects deeper than the " + std::to_string(CJSON_NESTING_LIMIT) +
           " levels the reader takes, at " + where;
  return "it is not JSON: the parser stopped at " + where;
}

}  // namespace

int32_t ParseJsonInteger(std::string_view text) {
  if (text.empty()) return kPackNotSet;
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    stream >> std::hex;
  }
  // Stream extraction sets 0 when no digits are read and the nearest limit
  // when the value is out of range.
  int32_t value = 0;
  stream >> value;
  return value;
}

int ParseJsonSetting(std::span<const JsonStruct> table, JsonRecords into, std::string_view text, std::string* why) {
  UseJsonAllocator();
  const char* stop = nullptr;
  const JsonTree tree(cJSON_ParseWithLengthOpts(text.data(), text.size(), &stop, false));
  ThrowIfJsonLackedMemory(kReadingJson);
  if (!cJSON_IsObject(tree.get())) {
    if (why) {
      const size_t offset = stop != nullptr && stop >= text.data() ? static_cast<size_t>(stop - text.data()) : 0;
      *why = tree ? "it holds " + std::string(JsonKindText(tree.get())) + ", not a JSON object"
                  : NotJsonText(text, std::min(offset, text.size()));
    }
    return kJsonNotAnObject;
  }
  Walker walker(table, into);
  if (const JsonStruct* list = walker.OverlongList("root", tree.get())) {
    const std::string refused = "\"" + list->name + "\" lists more than " + std::to_string(list->maxElements) + " elements";
    TESSALY_TRACE("JSON: " + refused + "; the text is refused\n");
    if (why) *why = refused;
    return kJsonTooManyElements;
  }
  walker.Decode("root", tree.get());
  return 0;
}

std::vector<JsonMemberKey> JsonMemberKeys(std::span<const JsonStruct> table, std::string_view text,
                                          std::string_view path) {
  const auto sameNoCase = [](std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (lower(a[i]) != lower(b[i])) return false;
    return true;
  };
  UseJsonAllocator();
  const JsonTree tree(cJSON_ParseWithLength(text.data(), text.size()));
  ThrowIfJsonLackedMemory(kReadingJson);
  const cJSON* object = tree.get();
  std::string_view rest = path;
  const size_t first = rest.find('.');
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
  while (!rest.empty() && cJSON_IsObject(object)) {
    const size_t dot = rest.find('.');
    const std::string step(rest.substr(0, dot));
    object = cJSON_GetObjectItem(object, step.c_str());
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  std::vector<JsonMemberKey> members;
  if (!cJSON_IsObject(object)) return members;
  for (const cJSON* member = object->child; member != nullptr; member = member->next) {
    JsonMemberKey named{member->string ? member->string : "", ""};
    for (const JsonStruct& entry : table) {
      if (entry.parentPath == path && sameNoCase(entry.name, named.key)) {
        named.entry = entry.name;
        break;
      }
    }
    members.push_back(std::move(named));
  }
  return members;
}

std::vector<std::string> JsonMembersWithoutEntry(std::span<const JsonStruct> table, std::string_view text,
                                                 std::string_view path) {
  std::vector<std::string> unknown;
  for (JsonMemberKey& member : JsonMemberKeys(table, text, path))
    if (member.entry.empty()) unknown.push_back(std::move(member.key));
  return unknown;
}

namespace {

bool SameKeyNoCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Walks a job text as Walker::Decode reads it and names what the reading
// passes over: the reader itself must stay silent, for it also reads the
// description inside a mega pack.
class KeyChecker {
 public:
  KeyChecker(std::span<const JsonStruct> table, std::span<const std::string_view> checkedElsewhere)
      : checkedElsewhere_(checkedElsewhere) {
    // By holding object: a text of a million keys is judged without a
    // million passes over the whole table.
    for (const JsonStruct& entry : table) children_[entry.parentPath].push_back(&entry);
  }

  void Object(const std::string& path, const std::string& place, const cJSON* object) {
    for (const cJSON* member = object->child; member != nullptr; member = member->next) {
      const std::string_view key = member->string ? member->string : "";
      const std::string at = place + (place.empty() ? "\"" : " \"") + ShownBytes(key) + "\"";
      const JsonStruct* entry = nullptr;
      if (const auto children = children_.find(path); children != children_.end()) {
        for (const JsonStruct* candidate : children->second) {
          if (SameKeyNoCase(candidate->name, key)) {
            entry = candidate;
            break;
          }
        }
      }
      if (entry == nullptr) {
        if (std::find(checkedElsewhere_.begin(), checkedElsewhere_.end(), path) == checkedElsewhere_.end())
          Add(at + ": unknown key (ignored)");
        continue;
      }
      if (cJSON_GetObjectItem(object, entry->name.c_str()) != member) continue;
      const std::string childPath = path + "." + entry->name;
      switch (entry->type) {
        case kJsonObject:
          if (cJSON_IsObject(member)) {
            Object(childPath, at, member);
          } else {
            Add(at + ": " + JsonKindText(member) + " where a JSON object is expected (ignored)");
          }
          break;
        case kJsonText:
          if (!cJSON_IsString(member))
            Add(at + ": " + JsonKindText(member) + " where a JSON string is expected (ignored)");
          break;
        case kJsonObjectList:
          List(childPath, at, member);
          break;
      }
    }
  }

  std::vector<std::string> Lines() && {
    if (more_ > 0) {
      lines_.back() = "... and " + std::to_string(more_ + 1) + " more unknown keys or values of the wrong kind";
    }
    return std::move(lines_);
  }

 private:
  // The reader takes the children of whatever the member is: the members of
  // an object are elements too, and anything else is an empty list.
  void List(const std::string& path, const std::string& at, const cJSON* member) {
    if (!cJSON_IsArray(member)) {
      Add(at + ": " + JsonKindText(member) + " where a JSON array is expected" +
          (cJSON_IsObject(member) ? " (its members are read as the elements)" : " (read as an empty list)"));
    }
    size_t number = 0;
    for (const cJSON* element = member->child; element != nullptr; element = element->next) {
      const std::string elementAt = at + " element " + std::to_string(++number);
      if (cJSON_IsObject(element)) {
        Object(path, elementAt, element);
      } else {
        Add(elementAt + ": " + JsonKindText(element) +
            " where a JSON object is expected (read as an element without keys of its own)");
      }
    }
  }

  void Add(std::string line) {
    if (lines_.size() < kMaxJsonKeyWarnings) {
      lines_.push_back(std::move(line));
    } else {
      ++more_;
    }
  }

  std::map<std::string_view, std::vector<const JsonStruct*>> children_;
  std::span<const std::string_view> checkedElsewhere_;
  std::vector<std::string> lines_;
  size_t more_ = 0;
};

}  // namespace

std::vector<std::string> JsonJobKeyWarnings(std::span<const JsonStruct> table, std::string_view text,
                                            std::span<const std::string_view> checkedElsewhere) {
  UseJsonAllocator();
  const JsonTree tree(cJSON_ParseWithLength(text.data(), text.size()));
  // A text that could not be read for want of memory is no text without
  // warnings: the run fails as out of memory.
  ThrowIfJsonLackedMemory(kReadingJson);
  if (!cJSON_IsObject(tree.get())) return {};
  KeyChecker checker(table, checkedElsewhere);
  checker.Object("root", "", tree.get());
  return std::move(checker).Lines();
}

std::string PrintJsonSetting(std::span<const JsonStruct> table, JsonRecords from) {
  UseJsonAllocator();
  const JsonTree root(Checked(cJSON_CreateObject()));
  Walker(table, from).Encode("root", root.get());
  DeleteEmptyNodes(root.get());
  const std::unique_ptr<char, JsonTextDeleter> text(cJSON_Print(root.get()));
  if (text == nullptr) ThrowJsonWriteLackedMemory();
  return std::string(text.get());
}

PackConfig& JsonReadConfig() {
  static PackConfig record = [] {
    PackConfig built;
    AddJsonImageNames(built);
    return built;
  }();
  return record;
}

PackConfig& JsonWriteConfig() {
  static PackConfig record = [] {
    PackConfig built;
    AddJsonImageNames(built);
    return built;
  }();
  return record;
}

UserDataInfo& JsonCurrentUserData() {
  static UserDataInfo record;
  return record;
}

int JsonParseFunc(const char* text) {
  if (text == nullptr) return -1;
  return JsonParseFunc(text, std::char_traits<char>::length(text));
}

int JsonParseFunc(const char* text, size_t length, std::string* why) {
  // No bytes may come without a pointer (an empty file read into an empty
  // buffer): that is an empty text, refused as one with its reason.
  if (text == nullptr && length != 0) return -1;
  return ParseJsonSetting(JsonSchemaTable(), {JsonReadConfig(), JsonCurrentUserData()},
                          std::string_view(text, length), why);
}

int JsonPrintFunc(std::string* buffer) {
  if (buffer == nullptr) return -1;
  std::string printed =
      PrintJsonSetting(JsonSchemaTable(), {JsonWriteConfig(), JsonCurrentUserData()});
  if (printed.size() > static_cast<size_t>(INT_MAX)) return -1;
  *buffer = std::move(printed);
  return static_cast<int>(buffer->size());
}

}  // namespace tessaly
