#pragma once
// The one place that maps a chip code to its pack operator. Each generation
// adds its line here when it is built; a code without an operator gives null,
// which the main dialog reports as an unknown chip.
#include <cstdint>
#include <memory>

#include "core/basepackoper.h"

namespace tessaly {

std::unique_ptr<CBasePackOper> CreatePackOperForChip(int32_t chipCode);

}  // namespace tessaly
