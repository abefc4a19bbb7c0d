/*
 * Holds the 69 image names a job knows, in the order of a job file's "Files" object, and builds
 * and resets the job record from them. PackImageNames hands out the list itself; the constructor
 * puts only the names marked inNewRecord into the record's image map.
 */
#include "core/packconfig.h"

#include <array>

namespace tessaly {
namespace {

// The order of this list is the "Files" order that PackImageNames hands out; the nine entries
// marked false are left out of a new record.
constexpr auto kImageNames = std::to_array<PackImageName>({
    {"System Config File", true},
    {"Factory Code Image", true},
    {"MP RF Test Image", true},
    {"Bank0 OTA Header File", true},
    {"Bank0 Secure Boot Loader Image", true},
    {"Bank0 ROM Patch Image", true},
    {"Bank0 APP Image", true},
    {"Bank0 APP Data1 File", true},
    {"Bank0 APP Data2 File", true},
    {"Bank0 APP Data3 File", true},
    {"Bank0 APP Data4 File", true},
    {"Bank0 APP Data5 File", true},
    {"Bank0 APP Data6 File", true},
    {"Bank0 Upperstack Image", true},
    {"Bank1 OTA Header File", true},
    {"Bank1 Secure Boot Loader Image", true},
    {"Bank1 ROM Patch Image", true},
    {"Bank1 APP Image", true},
    {"Bank1 APP Data1 File", true},
    {"Bank1 APP Data2 File", true},
    {"Bank1 APP Data3 File", true},
    {"Bank1 APP Data4 File", true},
    {"Bank1 APP Data5 File", true},
    {"Bank1 APP Data6 File", true},
    {"Bank1 Upperstack Image", true},
    {"OEM Config", false},
    {"Boot Patch", true},
    {"Bank0 Secure Patch Image", true},
    {"Bank0 Secure APP Image", true},
    {"Bank0 Secure APP Data", true},
    {"Bank0 PMC Patch Image", true},
    {"Bank0 BT System Patch Image", true},
    {"Bank0 BT Stack Patch Image", true},
    {"Bank0 NS Patch Image", true},
    {"Bank0 APP Config Data", true},
    {"Bank0 DSP Patch Image", true},
    {"Bank0 DSP APP Image", true},
    {"Bank0 DSP Data", true},
    {"Bank0 APP Data 1", true},
    {"Bank0 APP Data 2", true},
    {"Bank0 APP Data 3", true},
    {"Bank0 APP Data 4", true},
    {"Bank0 APP Data 5", true},
    {"Bank0 APP Data 6", true},
    {"Bank1 Secure Patch Image", true},
    {"Bank1 Secure APP Image", true},
    {"Bank1 Secure APP Data", true},
    {"Bank1 PMC Patch Image", true},
    {"Bank1 BT System Patch Image", true},
    {"Bank1 BT Stack Patch Image", true},
    {"Bank1 NS Patch Image", true},
    {"Bank1 APP Config Data", true},
    {"Bank1 DSP Patch Image", true},
    {"Bank1 DSP APP Image", true},
    {"Bank1 DSP Data", true},
    {"Bank1 APP Data 1", true},
    {"Bank1 APP Data 2", true},
    {"Bank1 APP Data 3", true},
    {"Bank1 APP Data 4", true},
    {"Bank1 APP Data 5", true},
    {"Bank1 APP Data 6", true},
    {"Boot Patch 0", false},
    {"Boot Patch 1", false},
    {"Bank0 BT Host Image", false},
    {"Bank1 BT Host Image", false},
    {"Bank0 System Patch Image", false},
    {"Bank1 System Patch Image", false},
    {"Bank0 Boot Patch Image", false},
    {"Bank1 Boot Patch Image", false},
});
// Pins the list at the 69 names the header promises.
static_assert(kImageNames.size() == 69);

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const PackImageName> PackImageNames() { return kImageNames; }

PackConfig::PackConfig() {
  for (const auto& image : kImageNames) {
    // Each name appears once in the list, so no emplace here finds its key already taken.
    if (image.inNewRecord) images.emplace(std::string(image.name), PackImageInfo{});
  }
}

// Every entry of the image map is emptied but kept, including any names added after construction.
void PackConfig::Reset() {
  flashMap.clear();
  packMode.clear();
  packet = PackPacket{};
  userData.clear();
  icType = kDefaultIcType;
  for (auto& [name, image] : images) image = PackImageInfo{};
}

}  // namespace tessaly
