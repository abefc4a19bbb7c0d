/*
 * Builds the key table that the JSON job reader and writer walk. Small factories fill in an
 * entry's parent path, key, kind and an accessor lambda that picks a field out of the records of a
 * call. The fixed entries come first, covering the root keys, "Output", "Amazon OTA Info", one
 * object per image under "Files" keyed by short name, "Packet" and the "User Data" fields. The
 * "Images" entries follow, sorted by name. JsonSchemaTable joins both parts once and hands out the
 * same table on every later call.
 */
#include "core/jsonschema.h"

#include <set>
#include <utility>

namespace tessaly {
namespace {

// The trailing space is part of each prefix, so stripping it leaves no leading blank: "Bank0 X"
// becomes "X".
constexpr std::string_view kBank0 = "Bank0 ";
constexpr std::string_view kBank1 = "Bank1 ";
constexpr std::string_view kOtaHeaderImage = "Bank0 OTA Header File";

// Leaves every accessor empty and maxElements at 0, so only the factory that sets a target or a
// bound changes them.
JsonStruct Entry(std::string parent, std::string name, JsonKind type) {
  JsonStruct entry;
  entry.parentPath = std::move(parent);
  entry.name = std::move(name);
  entry.type = type;
  return entry;
}

JsonStruct ObjectEntry(std::string parent, std::string name) {
  return Entry(std::move(parent), std::move(name), kJsonObject);
}

JsonStruct TextEntry(std::string parent, std::string name,
                     std::function<std::string&(JsonRecords)> target) {
  JsonStruct entry = Entry(std::move(parent), std::move(name), kJsonText);
  entry.text = std::move(target);
  return entry;
}

JsonStruct SharedTextEntry(std::string parent, std::string name,
                           std::function<SharedText&(JsonRecords)> target) {
  JsonStruct entry = Entry(std::move(parent), std::move(name), kJsonText);
  entry.sharedText = std::move(target);
  return entry;
}

// The kind stays kJsonText because the number is written as a JSON string; only the integer
// accessor tells it apart from a text entry.
JsonStruct IntegerEntry(std::string parent, std::string name,
                        std::function<int32_t&(JsonRecords)> target) {
  JsonStruct entry = Entry(std::move(parent), std::move(name), kJsonText);
  entry.integer = std::move(target);
  return entry;
}

// The "User Data" list moves element by element through the current record.
// The current record is never cleared: an element that lacks a key keeps the
// value the previous element (or the last earlier use) left there.
JsonStruct UserDataListEntry(std::string parent, std::string name) {
  JsonStruct entry = Entry(std::move(parent), std::move(name), kJsonObjectList);
  entry.maxElements = kMaxUserDataElements;
  // Reading two elements runs the hook as true, then false, then false. The list is cleared once
  // and then receives one copy of the current record per element.
  entry.arrayReadHook = [](JsonRecords records, bool first) {
    if (first) {
      records.config.userData.clear();
    } else {
      records.config.userData.push_back(records.current);
    }
  };
  // The writer steps through indices until this returns false. An index in range is copied into
  // current, which the "User Data" entries read from.
  entry.arrayWriteGetter = [](JsonRecords records, int32_t index) {
    const auto& list = records.config.userData;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
    records.current = list[static_cast<size_t>(index)];
    return true;
  };
  return entry;
}

// "Path" and "Address" of one image object, and for the bank 0 OTA header
// file also "Version" and "RSA Path".
void AddImageObject(std::vector<JsonStruct>& table, const std::string& parent,
                    const std::string& key, std::string_view imageName) {
  table.push_back(ObjectEntry(parent, key));
  // This is the parent path of the image's own members, e.g. "root.Images" and "X" give
  // "root.Images.X".
  const std::string path = parent + "." + key;
  // The lambdas capture an owned copy of the name, because imageName is only a view. images[image]
  // adds an empty entry when the record lacks the name.
  const std::string image(imageName);
  table.push_back(TextEntry(path, "Path", [image](JsonRecords r) -> std::string& {
    return r.config.images[image].path;
  }));
  table.push_back(TextEntry(path, "Address", [image](JsonRecords r) -> std::string& {
    return r.config.images[image].address;
  }));
  // The extra pair is added under both "Files" and "Images". Both copies point at the single
  // otaHeader record, so the two objects share these fields.
  if (imageName == kOtaHeaderImage) {
    table.push_back(TextEntry(
        path, "Version", [](JsonRecords r) -> std::string& { return r.config.otaHeader.version; }));
    table.push_back(TextEntry(path, "RSA Path", [](JsonRecords r) -> std::string& {
      return r.config.otaHeader.rsaPath;
    }));
  }
}

}  // namespace

// For example, "Bank1 X" strips six bytes and appends a suffix, giving "X Bank1". A name with
// neither prefix is returned unchanged.
std::string FilesShortName(std::string_view imageName) {
  if (imageName.starts_with(kBank0)) return std::string(imageName.substr(kBank0.size()));
  if (imageName.starts_with(kBank1)) {
    return std::string(imageName.substr(kBank1.size())) + " Bank1";
  }
  return std::string(imageName);
}

std::vector<JsonStruct> BuildFixedJsonEntries() {
  std::vector<JsonStruct> table;
  // Members print in table order, so moving these lines changes the layout of every written job
  // file.
  table.push_back(TextEntry("root", "Flash Map",
                            [](JsonRecords r) -> std::string& { return r.config.flashMap; }));
  table.push_back(TextEntry("root", "Pack Mode",
                            [](JsonRecords r) -> std::string& { return r.config.packMode; }));
  table.push_back(
      TextEntry("root", "IC Type", [](JsonRecords r) -> std::string& { return r.config.icType; }));
  table.push_back(ObjectEntry("root", "Files"));
  table.push_back(ObjectEntry("root", "Images"));
  table.push_back(ObjectEntry("root", "Packet"));
  table.push_back(ObjectEntry("root", "Output"));
  table.push_back(ObjectEntry("root", "Amazon OTA Info"));
  table.push_back(UserDataListEntry("root", "User Data"));

  table.push_back(TextEntry("root.Output", "Path",
                            [](JsonRecords r) -> std::string& { return r.config.output.path; }));
  table.push_back(TextEntry("root.Output", "Name",
                            [](JsonRecords r) -> std::string& { return r.config.output.name; }));

  const std::string ota = "root.Amazon OTA Info";
  table.push_back(TextEntry(
      ota, "Version", [](JsonRecords r) -> std::string& { return r.config.otaInfo.version; }));
  table.push_back(
      TextEntry(ota, "VID", [](JsonRecords r) -> std::string& { return r.config.otaInfo.vid; }));
  table.push_back(
      TextEntry(ota, "PID", [](JsonRecords r) -> std::string& { return r.config.otaInfo.pid; }));
  table.push_back(IntegerEntry(ota, "DFU Block Size", [](JsonRecords r) -> int32_t& {
    return r.config.otaInfo.dfuBlockSize;
  }));

  // The key under "Files" is the short name, while the accessor uses the full name as the key into
  // the record's images.
  for (const auto& image : PackImageNames()) {
    AddImageObject(table, "root.Files", FilesShortName(image.name), image.name);
  }

  table.push_back(TextEntry("root.Packet", "Name",
                            [](JsonRecords r) -> std::string& { return r.config.packet.name; }));
  table.push_back(IntegerEntry("root.Packet", "Size",
                               [](JsonRecords r) -> int32_t& { return r.config.packet.size; }));

  const std::string user = "root.User Data";
  // These targets are the current element, not the job record. The list hooks move values between
  // current and config.userData.
  table.push_back(
      SharedTextEntry(user, "Path", [](JsonRecords r) -> SharedText& { return r.current.path; }));
  table.push_back(
      SharedTextEntry(user, "Name", [](JsonRecords r) -> SharedText& { return r.current.name; }));
  table.push_back(
      SharedTextEntry(user, "Address", [](JsonRecords r) -> SharedText& { return r.current.address; }));
  table.push_back(
      IntegerEntry(user, "Size", [](JsonRecords r) -> int32_t& { return r.current.size; }));
  return table;
}

void AddImagesJsonEntries(std::vector<JsonStruct>& table) {
  // The set sorts the names by bytes and drops any repeated name, so each image gets only one
  // object here.
  std::set<std::string_view> byName;  // the order of a record's image map
  for (const auto& image : PackImageNames()) byName.insert(image.name);
  for (const std::string_view name : byName) {
    AddImageObject(table, "root.Images", std::string(name), name);
  }
}

// try_emplace leaves existing images untouched and only adds the names that are missing.
void AddJsonImageNames(PackConfig& config) {
  for (const auto& image : PackImageNames()) config.images.try_emplace(std::string(image.name));
}

const std::vector<JsonStruct>& JsonSchemaTable() {
  // The language initialises a function-local static once, even when the first calls come from
  // several threads at the same time.
  static const std::vector<JsonStruct> table = [] {
    std::vector<JsonStruct> built = BuildFixedJsonEntries();
    AddImagesJsonEntries(built);
    return built;
  }();
  return table;
}

}  // namespace tessaly
