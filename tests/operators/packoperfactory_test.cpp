/*
 * Checks the chip-code factory: each listed code must yield an operator of exactly the given
 * dynamic type, and every other code, including negative and zero, must yield null. Two different
 * codes map to the same Tirn3Plus operator.
 */
#include "operators/packoperfactory.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "operators/stirn2packoper.h"
#include "operators/tirn1packoper.h"
#include "operators/tirn2packoper.h"
#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn3propackoper.h"

namespace tessaly {
namespace {

TEST(PackOperFactory, MapsEachBuiltChipToItsOperatorAndOthersToNull) {
  struct Case {
    int32_t code;
    const std::type_info* type;  // null: no operator
  };
  const Case cases[] = {
      {0x6093A, &typeid(CTirn1PackOper)},
      {0x6093C, &typeid(CTirn2PackOper)},
      {0x6093D, &typeid(CSTirn2PackOper)},
      {0x6093E, &typeid(CTirn3PackOper)},
      {0x6093F, &typeid(CTirn3PlusPackOper)},
      {0x60121, &typeid(CTirn3PlusPackOper)},
      {0x6013F, &typeid(CTirn3ProPackOper)},
      {-1, nullptr},
      {0, nullptr},
      {0x12345, nullptr},
  };
  for (const Case& c : cases) {
    // Tags any failure with the chip code, since all cases run in one loop.
    SCOPED_TRACE(c.code);
    const auto oper = CreatePackOperForChip(c.code);
    if (c.type == nullptr) {
      EXPECT_EQ(oper, nullptr);
    } else {
      // Asserted rather than expected, so the typeid dereference below never runs on a null
      // pointer.
      ASSERT_NE(oper, nullptr);
      EXPECT_EQ(typeid(*oper), *c.type);
    }
  }
}

}  // namespace
}  // namespace tessaly
