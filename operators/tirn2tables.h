#pragma once
// The Tirn2 (0x6093C) default layout and Bin IDs. STirn2 reuses slices of
// them: the layout rows are in slot order, slots 0 to 11 first and the ten
// bank-1 rows (slots 18 to 27) last.
#include <span>

#include "operators/packtables.h"

namespace tessaly {

std::span<const LayoutRow> Tirn2LayoutRows();
std::span<const BinIdRow> Tirn2BinIdRows();

}  // namespace tessaly
