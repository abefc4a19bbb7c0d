#pragma once
// The Tirn3Pro (0x6013F) default layout and Bin IDs: three shared images
// (slots 1, 2 and 16) and two banks of twenty image kinds, bank 0 at slots
// 32 + k and bank 1 at 160 + k, both banks carrying the same Bin IDs. The
// kind list and the bank geometry are data of their own, for the
// generations that repeat them.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

// The twenty image kinds, k = image id - 0x37A0.
std::span<const BankKindRow> Tirn3ProBankKinds();
// Bank 0 from slot 32, bank 1 from slot 160 at address 0.
inline constexpr BankGeometry kTirn3ProBankGeometry{
    .bank0FirstSlot = 32, .bank1FirstSlot = 160, .bank1Address = "0x00000000"};

// The table set, expanded in this order.
std::span<const PackTables> Tirn3ProTables();

}  // namespace tessaly
