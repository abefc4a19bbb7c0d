#pragma once
// The STirn2 (0x6093D) default layout and Bin IDs: the Tirn2 tables without
// the user-data and bank-1 system-config rows, plus the factory-code image
// and the two upperstack images. The upperstack rows exist only while
// "dll/noupperstack.switch" is absent; with them, the bank-0 upperstack image
// takes the application's place and "Bank0 APP Image" moves to 0x0082C000.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

// The table set, expanded in this order.
std::span<const PackTables> STirn2Tables();

}  // namespace tessaly
