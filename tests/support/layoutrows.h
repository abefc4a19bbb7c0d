#pragma once
// Checks an operator's layout rows against a table: slot, default address,
// the layout file's address and size keys and the row's bin id.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "core/basepackoper.h"

namespace tessaly::test {

struct LayoutRowExpectation {
  const char* name;
  int32_t slot;
  const char* address;
  const char* addressKey;
  const char* sizeKey;  // null: not checked
  uint32_t binId;
};

inline void ExpectLayoutRows(const CBasePackOper& oper, std::span<const LayoutRowExpectation> rows) {
  for (const LayoutRowExpectation& r : rows) {
    const FileTypeInfo* row = oper.FindFileType(r.name);
    ASSERT_NE(row, nullptr) << r.name;
    EXPECT_EQ(row->slot, r.slot) << r.name;
    EXPECT_EQ(row->defaultAddress, r.address) << r.name;
    EXPECT_EQ(row->addressKey, r.addressKey) << r.name;
    if (r.sizeKey != nullptr) {
      EXPECT_EQ(row->sizeKey, r.sizeKey) << r.name;
    }
    EXPECT_EQ(oper.binIdMap.at(r.name), r.binId) << r.name;
  }
}

}  // namespace tessaly::test
