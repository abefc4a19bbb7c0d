#pragma once
// The Tirn3 (0x6093E) default layout and Bin IDs: the Tirn2 rows where they
// are the same, plus Tirn3's own application, data, upperstack, MP RF test
// and bank-1 system-config rows. The upperstack images are always listed
// (no marker file changes this layout). Tirn3Plus reuses what the two share.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

// The table set, expanded in this order.
std::span<const PackTables> Tirn3Tables();

// What Tirn3Plus shares with Tirn3: every row but those of slots 5, 6 and
// 12 (whose default addresses differ), and all 27 Bin IDs.
std::span<const PackTables> Tirn3SharedTables();

}  // namespace tessaly
