#pragma once
// CTirn1PackOper: the pack operator of chip 0x6093A, the first generation.
// Its image files carry no header: each file is taken whole into its slot,
// with no sub-files, merging, compression or header checks. The packet tail
// holds only the file names of the loaded slots, as UTF-16LE "|name" pieces
// in slot order.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/basepackoper.h"
#include "operators/packtables.h"

namespace tessaly {

class CTirn1PackOper : public CBasePackOper {
 public:
  static constexpr uint32_t kChipCode = 0x6093A;
  // Every per-slot loop of this generation covers the base's 32 slots.
  static constexpr size_t kSlotCount = 32;

  CTirn1PackOper();

  // The six rows of the default layout.
  static std::span<const LayoutRow> LayoutRows();

  // 210 for a name outside the layout, 0 for an empty path, else 201 for a
  // file name the tail cannot carry, then the MD5 file-name check when the
  // row asks for it. The content is not read.
  using CBasePackOper::CheckImageFile;
  int CheckImageFile(const std::string& name, const std::string& path, std::string& cause) override;
  // A plain name without the '|' that divides the names, in UTF-8.
  std::string UncarriedFileNameCause(const std::string& path) const override;
  // The whole file becomes the slot's image: 0; -1 when the name is outside
  // the layout, the file cannot be read or is 4 GiB or longer;
  // kLoadBadFileName when its name cannot travel in the tail;
  // kLoadEmptyFile for an empty file (a slot of size 0 is absent).
  int LoadImageFile(const std::string& name, const std::string& path) override;
  // The tail of the loaded slots' names: 0, or -1 when no slot holds data or
  // a slot's size disagrees with its image, or kBuildReadBackDiffers when
  // the names do not read back (with the layout entry behind the tail).
  // Compress marks are cleared: the packet stores every image whole.
  int BuildPacketData() override;
  // The unpack's checks: every present slot's name read back from the tail
  // (-1 when one is missing or is not a plain file name), its size within
  // its stored image (kSplitOverrun), and its image, stored whole, weighed
  // on its own and with the others against the chip's flash
  // (kSplitTooLarge); `plan` then holds one file per slot, written whole.
  int CheckSubImagesOfPacket(uint64_t chipFlash, PacketUnpackPlan& plan) override;
  std::optional<uint64_t> HeadPayloadOfSlot(uint32_t size, std::span<const uint8_t> start) const override;
  std::string HeadSlotFileNames(std::span<const HeadSlotClaim> claims, size_t which) override;
  // A slot holds one whole file; this tail's reader takes no layout back.
  std::vector<PackedSlot> PackedSlots() const override;
  // The slot's size := the file's length (the file is only read): 0, or -1.
  int AddImageSize(const std::string& name, const std::string& path) override;
  // From the first 44 bytes: "1.0.<b>" below build 10028, else
  // "<byte40>.<byte41>.<u16 at 42>.<b>", b being the u16 at offset 4.
  std::string GetImageVersionString(const std::string& path) const override;
  // This generation has no dependencies: 0, `unmet` untouched.
  int CheckImageDependencies(const std::string& name, ImageBitmap& unmet) override;
  // No address is stored in the files: kUnsetAddress, 0.
  int GetImageFlashAddress(const std::string& path, uint32_t& address) const override;
  // The file's length, or -1 (empty path, unreadable, longer than 2 GiB).
  int32_t GetImagePayloadSize(const std::string& path) const override;

  // The file name of each slot's image, loaded or read back from a tail.
  std::array<std::string, kSlotCount> slotFileNames;

 private:
  // Reads the present slots' names from the tail into slotFileNames: 0, or
  // -1 (all names cleared) when a name is missing or is not a plain file
  // name.
  int ReadSlotNames();
  // The same for the slots marked in `present`, whatever images are loaded.
  int ReadSlotNamesOf(const std::array<bool, kSlotCount>& present);
  // The read-back check of BuildPacketData: ReadSlotNames run on the built
  // tail and the layout entry behind it must give back the loaded names: 0,
  // or kBuildReadBackDiffers naming the first that differs.
  int CheckNamesReadBack();
};

}  // namespace tessaly
