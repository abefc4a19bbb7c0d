#pragma once
// The Tirn3Plus (0x6093F, 0x60121) default layout, Bin IDs and CFU names:
// Tirn3's tables with the application, data and upperstack images of bank 0
// moved, plus a BT stack patch image in each bank (slots 13 and 29), and
// the CFU names of the update images. The upperstack images are always
// listed.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

// The table set, expanded in this order.
std::span<const PackTables> Tirn3PlusTables();

}  // namespace tessaly
