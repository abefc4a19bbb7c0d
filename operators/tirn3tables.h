#pragma once
// The Tirn3 (0x6093E) default layout and Bin IDs: the Tirn2 rows where they
// are the same, plus Tirn3's own application, data, upperstack, MP RF test
// and bank-1 system-config rows. The upperstack images are always listed
// (no marker file changes this layout). Tirn3Plus reuses the pieces below.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

// The table set, expanded in this order.
std::span<const PackTables> Tirn3Tables();

// Tirn3's own rows of slots 16, 17 and 28, which Tirn3Plus shares.
std::span<const LayoutRow> Tirn3SharedOwnRows();
// The Bin IDs of the rows Tirn3 takes from Tirn2, and Tirn3's own.
std::span<const BinIdRow> Tirn3BinIdsFromTirn2();
std::span<const BinIdRow> Tirn3OwnBinIds();

}  // namespace tessaly
