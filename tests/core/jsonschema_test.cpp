/*
 * Checks the schema table built from fixed entries plus per-image entries. It verifies the table's
 * size, that only text entries bind exactly one target, that every parent/key pair is unique, the
 * key order under several objects, and the short names used under "root.Files". It also checks
 * that the names under "root.Images" match, in order, the image names held by the read and write
 * configs. KeysUnder filters the table by parent path, so key order can be compared as a plain
 * vector.
 */
#include "core/jsonschema.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/jsonjob.h"

namespace tessaly {
namespace {

// Keys directly under `parent`, in table order.
std::vector<std::string> KeysUnder(const std::vector<JsonStruct>& table,
                                   const std::string& parent) {
  // Names come back in table order with duplicates kept; a parent with no children gives an empty
  // vector.
  std::vector<std::string> keys;
  for (const auto& entry : table) {
    if (entry.parentPath == parent) keys.push_back(entry.name);
  }
  return keys;
}

TEST(JsonSchemaTable, CountsOfFixedAndImageEntries) {
  const std::vector<JsonStruct> fixed = BuildFixedJsonEntries();
  // The two counts must add up: 230 fixed entries plus 209 appended image entries make the 439
  // that JsonSchemaTable returns.
  EXPECT_EQ(fixed.size(), 230u);
  std::vector<JsonStruct> full = fixed;
  AddImagesJsonEntries(full);
  EXPECT_EQ(full.size() - fixed.size(), 209u);
  EXPECT_EQ(JsonSchemaTable().size(), 439u);

  // Each of the two groups has 69 direct children, one per image name.
  EXPECT_EQ(KeysUnder(full, "root.Files").size(), 69u);
  EXPECT_EQ(KeysUnder(full, "root.Images").size(), 69u);
  for (const auto& entry : JsonSchemaTable()) {
    EXPECT_TRUE(entry.type == kJsonObject || entry.type == kJsonText ||
                entry.type == kJsonObjectList);
    // Counts how many of the three binding pointers are set. A text entry must set exactly one,
    // while object and object-list entries must set none.
    const int targets = static_cast<bool>(entry.text) + static_cast<bool>(entry.integer) +
                        static_cast<bool>(entry.sharedText);
    EXPECT_EQ(targets, entry.type == kJsonText ? 1 : 0) << entry.parentPath << " / " << entry.name;
  }
}

TEST(JsonSchemaTable, EveryParentAndKeyPairOccursOnce) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& entry : JsonSchemaTable()) {
    // emplace returns false in second when the pair was already inserted, so a duplicate fails and
    // prints its path and key.
    EXPECT_TRUE(seen.emplace(entry.parentPath, entry.name).second)
        << entry.parentPath << " / " << entry.name;
  }
}

TEST(JsonSchemaTable, ObjectOrders) {
  const auto& table = JsonSchemaTable();
  // Vectors compare element by element, so a table with the right keys in a different order still
  // fails.
  EXPECT_EQ(KeysUnder(table, "root"),
            (std::vector<std::string>{"Flash Map", "Pack Mode", "IC Type", "Files", "Images",
                                      "Packet", "Output", "Amazon OTA Info", "User Data"}));
  EXPECT_EQ(KeysUnder(table, "root.Amazon OTA Info"),
            (std::vector<std::string>{"Version", "VID", "PID", "DFU Block Size"}));
  EXPECT_EQ(KeysUnder(table, "root.User Data"),
            (std::vector<std::string>{"Path", "Name", "Address", "Size"}));
  EXPECT_EQ(KeysUnder(table, "root.Packet"), (std::vector<std::string>{"Name", "Size"}));
  EXPECT_EQ(KeysUnder(table, "root.Output"), (std::vector<std::string>{"Path", "Name"}));

  // Only the first-bank header carries Version and RSA Path; both second-bank headers and the
  // bank-1 data entry have just Path and Address.
  const std::vector<std::string> withHeader{"Path", "Address", "Version", "RSA Path"};
  const std::vector<std::string> plain{"Path", "Address"};
  EXPECT_EQ(KeysUnder(table, "root.Files.OTA Header File"), withHeader);
  EXPECT_EQ(KeysUnder(table, "root.Images.Bank0 OTA Header File"), withHeader);
  EXPECT_EQ(KeysUnder(table, "root.Files.OTA Header File Bank1"), plain);
  EXPECT_EQ(KeysUnder(table, "root.Images.Bank1 OTA Header File"), plain);
  EXPECT_EQ(KeysUnder(table, "root.Files.APP Data 6 Bank1"), plain);
}

TEST(JsonSchemaTable, FilesShortNames) {
  const struct {
    const char* image;
    const char* shortName;
  } cases[] = {
      {"Bank0 APP Image", "APP Image"},
      {"Bank1 APP Image", "APP Image Bank1"},
      {"OEM Config", "OEM Config"},
      {"Boot Patch 1", "Boot Patch 1"},
      {"Bank1 APP Data 3", "APP Data 3 Bank1"},
  };
  // A "Bank0 " prefix is dropped, a "Bank1 " prefix becomes a " Bank1" suffix, and unbanked names
  // pass through unchanged. For example, "Bank1 APP Data 3" becomes "APP Data 3 Bank1".
  for (const auto& c : cases) EXPECT_EQ(FilesShortName(c.image), c.shortName) << c.image;

  const auto files = KeysUnder(JsonSchemaTable(), "root.Files");
  // ASSERT stops the test here, so the fixed indexes below are never read past the end of a
  // shorter list.
  ASSERT_EQ(files.size(), 69u);
  // Landmarks of the "Files" order: where the later additions sit.
  EXPECT_EQ(files[0], "System Config File");
  EXPECT_EQ(files[3], "OTA Header File");
  EXPECT_EQ(files[13], "Upperstack Image");
  EXPECT_EQ(files[14], "OTA Header File Bank1");
  EXPECT_EQ(files[25], "OEM Config");
  EXPECT_EQ(files[26], "Boot Patch");
  EXPECT_EQ(files[44], "Secure Patch Image Bank1");
  EXPECT_EQ(files[61], "Boot Patch 0");
  EXPECT_EQ(files[68], "Boot Patch Image Bank1");
}

TEST(JsonSchemaTable, ImagesFollowTheImageMapOrder) {
  std::vector<std::string> expected;
  const char* bankNames[] = {"APP Config Data",
                             "APP Data 1",
                             "APP Data 2",
                             "APP Data 3",
                             "APP Data 4",
                             "APP Data 5",
                             "APP Data 6",
                             "APP Data1 File",
                             "APP Data2 File",
                             "APP Data3 File",
                             "APP Data4 File",
                             "APP Data5 File",
                             "APP Data6 File",
                             "APP Image",
                             "BT Host Image",
                             "BT Stack Patch Image",
                             "BT System Patch Image",
                             "Boot Patch Image",
                             "DSP APP Image",
                             "DSP Data",
                             "DSP Patch Image",
                             "NS Patch Image",
                             "OTA Header File",
                             "PMC Patch Image",
                             "ROM Patch Image",
                             "Secure APP Data",
                             "Secure APP Image",
                             "Secure Boot Loader Image",
                             "Secure Patch Image",
                             "System Patch Image",
                             "Upperstack Image"};
  // 31 names in each of two banks give 62, and 7 unbanked names bring the total to 69. The whole
  // list, prefixes included, is in byte-wise ascending order.
  for (const char* bank : {"Bank0 ", "Bank1 "}) {
    for (const char* name : bankNames) expected.push_back(std::string(bank) + name);
  }
  for (const char* name : {"Boot Patch", "Boot Patch 0", "Boot Patch 1", "Factory Code Image",
                           "MP RF Test Image", "OEM Config", "System Config File"}) {
    expected.push_back(name);
  }
  ASSERT_EQ(expected.size(), 69u);
  EXPECT_EQ(KeysUnder(JsonSchemaTable(), "root.Images"), expected);

  // The process-wide records hold exactly these names, in this order.
  for (PackConfig* config : {&JsonReadConfig(), &JsonWriteConfig()}) {
    std::vector<std::string> names;
    // Only the keys of each images entry are collected; the image values are not compared.
    for (const auto& [name, image] : config->images) names.push_back(name);
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace tessaly
