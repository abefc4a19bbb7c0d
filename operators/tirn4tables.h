#pragma once
// The Tirn4 default layouts, Bin IDs and CFU names.
//
// Chip 0x609310 (one layout): Tirn3Pro's three shared images and its bank
// kinds without the application configuration data, the PMC, BT system and
// DSP kinds hidden, and the bank-1 BT system patch's address under the key
// "BANK1_BT_PATCH_ADDR".
//
// The variants (0x60120, 0x60130 and, with eight user-data images, 0x609311)
// have two layouts. Table A, the standard one: the configuration file, a
// boot area of three pairs (boot patch, secure application image and data)
// in slots 2-4 and 130-132, the MP RF test image and sixteen bank kinds,
// with CFU names. Table B, the Merge OTA Bank Mode layout: table A's
// configuration file, boot area and MP RF test image, and one OTA bank file
// per bank under its OTA header's slot and keys. The Bin IDs of both tables
// and of the secure patch images (which neither table lists) come with
// table A, so one Bin ID map serves both.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

// Chip 0x609310's table set, expanded in this order.
std::span<const PackTables> Tirn4Tables();

struct Tirn4VariantTables {
  std::span<const PackTables> tableA;  // layout A, every Bin ID, the CFU names
  std::span<const PackTables> tableB;  // layout B with its own Bin IDs
};

// The tables of 0x60120 and 0x60130.
const Tirn4VariantTables& Tirn4KpeTables();
// The tables of 0x609311: KPE's and the user-data images.
const Tirn4VariantTables& Tirn4VbTables();

}  // namespace tessaly
