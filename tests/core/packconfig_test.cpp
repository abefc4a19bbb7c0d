/*
 * Checks PackConfig, the job record that holds image names, chip type, OTA, packet, output and
 * user-data fields. The tests cover what a new record holds, what Reset clears and what it keeps.
 * They also check that copying or assigning a UserDataInfo gives each record its own data block.
 * PackImageNames lists 69 distinct names, and the count flagged inNewRecord equals the 60 keys of
 * a new record.
 */
#include "core/packconfig.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessaly {
namespace {

// A new record keys 60 images by name, each with an empty path and address. The first list of
// names must be keys and the second list must not.
TEST(PackConfig, NewRecordHoldsSixtyNamesAndNothingSet) {
  const PackConfig config;
  EXPECT_EQ(config.images.size(), 60u);
  for (const auto& [name, image] : config.images) {
    EXPECT_TRUE(image.path.empty() && image.address.empty()) << name;
  }
  for (const char* name : {"System Config File", "Boot Patch", "Bank0 APP Data 6", "Bank1 DSP Data",
                           "Bank1 OTA Header File"}) {
    EXPECT_EQ(config.images.count(name), 1u) << name;
  }
  for (const char* name : {"OEM Config", "Boot Patch 0", "Bank1 BT Host Image",
                           "Bank0 System Patch Image", "Bank1 Boot Patch Image"}) {
    EXPECT_EQ(config.images.count(name), 0u) << name;
  }
  EXPECT_EQ(config.icType, "6093C");
  EXPECT_EQ(config.otaInfo.dfuBlockSize, kPackNotSet);
  EXPECT_EQ(config.packet.size, kPackNotSet);
  // kPackNotSet is the bit pattern 0x80000000 read as int32_t, the most negative value, so it
  // cannot equal any non-negative size.
  EXPECT_EQ(kPackNotSet, static_cast<int32_t>(0x80000000u));
  EXPECT_TRUE(config.flashMap.empty() && config.packMode.empty() && config.output.path.empty());
  EXPECT_TRUE(config.userData.empty());
}

// 69 names with no duplicates, 60 of them flagged for a new record.
TEST(PackConfig, ImageNameListHasSixtyNineDistinctNames) {
  std::set<std::string_view> distinct;
  size_t inNewRecord = 0;
  for (const auto& image : PackImageNames()) {
    distinct.insert(image.name);
    if (image.inNewRecord) ++inNewRecord;
  }
  EXPECT_EQ(PackImageNames().size(), 69u);
  EXPECT_EQ(distinct.size(), 69u);
  EXPECT_EQ(inNewRecord, 60u);
}

// Reset clears the job: layout, mode, packet, user data, every image path and address, and icType
// back to "6093C". It keeps the OTA info, the OTA header and the output settings.
TEST(PackConfig, ResetClearsTheJobButKeepsOtaAndOutput) {
  PackConfig config;
  config.flashMap = "layout.ini";
  config.packMode = "MP OTA";
  config.icType = "6013F";
  config.otaInfo = {"1.2", "pid", "vid", 4096};
  config.otaHeader = {"3.4", "key.pem"};
  config.packet = {"p.bin", 100};
  config.output = {"out", "name"};
  config.images["Bank0 APP Image"] = {"app.bin", "0x1000"};
  config.images["OEM Config"] = {"oem.bin", ""};
  config.userData.emplace_back().name = "u";

  config.Reset();

  EXPECT_TRUE(config.flashMap.empty());
  EXPECT_TRUE(config.packMode.empty());
  EXPECT_EQ(config.icType, "6093C");
  EXPECT_TRUE(config.packet.name.empty());
  EXPECT_EQ(config.packet.size, kPackNotSet);
  EXPECT_TRUE(config.userData.empty());
  EXPECT_EQ(config.images.size(), 61u);  // names stay, the added one too
  for (const auto& [name, image] : config.images) {
    EXPECT_TRUE(image.path.empty() && image.address.empty()) << name;
  }
  EXPECT_EQ(config.otaInfo.version, "1.2");
  EXPECT_EQ(config.otaInfo.pid, "pid");
  EXPECT_EQ(config.otaInfo.vid, "vid");
  EXPECT_EQ(config.otaInfo.dfuBlockSize, 4096);
  EXPECT_EQ(config.otaHeader.version, "3.4");
  EXPECT_EQ(config.otaHeader.rsaPath, "key.pem");
  EXPECT_EQ(config.output.path, "out");
  EXPECT_EQ(config.output.name, "name");
}

// A new UserDataInfo has no data block and size kPackNotSet. Copying or assigning gives the target
// its own block, so writing through one record never changes the other.
TEST(UserDataInfo, CopiesOwnTheirDataBlock) {
  const UserDataInfo fresh;
  EXPECT_TRUE(fresh.path.empty() && fresh.name.empty() && fresh.address.empty());
  EXPECT_FALSE(fresh.data.has_value());
  EXPECT_EQ(fresh.size, kPackNotSet);

  UserDataInfo withBlock{"p", "n", "0x100", std::vector<uint8_t>{1, 2, 3}, 3};

  UserDataInfo copy(withBlock);
  ASSERT_TRUE(copy.data.has_value());
  (*copy.data)[0] = 9;
  // The copy's first byte was set to 9, and the original keeps 1.
  EXPECT_EQ((*withBlock.data)[0], 1);
  EXPECT_EQ(copy.name, "n");
  EXPECT_EQ(copy.size, 3);

  UserDataInfo copyOfNone(fresh);
  EXPECT_FALSE(copyOfNone.data.has_value());

  // Assigning a record without a block drops the target's block.
  UserDataInfo target = withBlock;
  target = fresh;
  EXPECT_FALSE(target.data.has_value());
  EXPECT_EQ(target.size, kPackNotSet);
  EXPECT_TRUE(target.name.empty());

  // Assigning a record with a block gives the target its own copy.
  target = withBlock;
  ASSERT_TRUE(target.data.has_value());
  // Different buffer addresses show a separate copy rather than shared storage.
  EXPECT_NE(target.data->data(), withBlock.data->data());
  EXPECT_EQ(*target.data, *withBlock.data);

  // Self-assignment changes nothing.
  UserDataInfo& alias = target;
  target = alias;
  EXPECT_EQ(*target.data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(target.address, "0x100");
}

}  // namespace
}  // namespace tessaly
