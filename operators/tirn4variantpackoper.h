#pragma once
// The pack operators of the Tirn4 variant chips: Tirn4PackOper_6012KPE
// (0x60120), Tirn4PackOper_6013LSX (0x60130, the same tables) and
// CTirn4PackOper_VB (0x609311, with eight user-data images). They check,
// load, pack and unpack as CTirn4PackOper does, over layouts of their own,
// and share one class, CTirn4VariantPackOper; each chip's class is its
// traits and a constructor. None derives from CTirn4PackOper.
//
// A variant has two layouts: table A (active after construction) and table
// B, the Merge OTA Bank Mode layout. SelectLayoutMap makes a copy of one of
// them the active fileTypeMap and changes nothing else: the Bin IDs (which
// know the names of both tables), the CFU names (keyed by slot), the image
// slots, the loaded sub-files and the version records stay. Every check
// reads the active layout, so a name of the other table is no image type
// (210), and a dependency is looked for among the active rows only.
//
// CFU files (form C, 0x0F in offer byte 2): one pair per present image
// while the active layout does not select the bank-1 OTA header (always so
// under table B, which lacks it); otherwise one pair per bank, bank 0 slot
// h0 up to 119 and bank 1 slot h1 and above, beside which each boot-area
// image keeps a pair of its own. Boot-area images offer class 0 (bank-0
// side) or 1 (bank-1 side), every other image class 2.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "operators/headerfamilyoper.h"

namespace tessaly {

struct Tirn4VariantTraits {
  HeaderFamilyTraits family;           // its tables: table A, every Bin ID, the CFU names
  std::span<const PackTables> tableB;  // the Merge OTA Bank Mode layout
};

class CTirn4VariantPackOper : public CHeaderFamilyPackOper {
 public:
  // Table B when `mergeOtaBank` is set, else table A, as the active layout.
  void SelectLayoutMap(bool mergeOtaBank) override;
  // The variants' image-set rules over the active layout (a name it lacks
  // is never reported): "MP" the MP rule with the boot-area pairs and no
  // bank-1 image; every other text the boot-patch step first, then one bank
  // or both by whether the layout selects the bank-1 header ("OTA" with the
  // four-way table, the others strictly), and the secure pairs.
  void CheckRequiredImages(const std::string& packMode, const ImageBitmap& selected, const ImageBitmap& present,
                           ImageBitmap& warnings, ImageBitmap& errors) override;

  // Whether the named image of the active layout is given in `present`
  // (false for a name without a slot).
  bool IsPresent(const ImageBitmap& present, const std::string& name) const;
  // Over the named images: '&' all given (true for none), '|' at least
  // one, '^' some but not all; any other character false.
  bool TestPresence(const ImageBitmap& present, std::span<const std::string> names, char op) const;

  // 0, -1, -6, -7, -8 (see cfufiles.h). In per-bank mode a bank whose OTA
  // header is not given gets no files; when images of its range are given,
  // they could go nowhere, and the run writes nothing and returns -6.
  int WritePayloadFiles(const ImageBitmap& present, const ImageBitmap& selected,
                        const std::string& basePath) override;

  const std::map<std::string, FileTypeInfo>& layoutMapA() const { return layoutMapA_; }
  const std::map<std::string, FileTypeInfo>& layoutMapB() const { return layoutMapB_; }

 protected:
  // `traits` must outlive the operator.
  CTirn4VariantPackOper(const Tirn4VariantTraits& traits, const MarkerProbe& probe);

 private:
  int WriteBankPairs(const ImageBitmap& present, const std::string& basePath) const;
  // The side of a boot-area image of the active layout (0 or 1), -1 for
  // any other slot.
  int BootAreaSide(int32_t slot) const;

  std::map<std::string, FileTypeInfo> layoutMapA_;
  std::map<std::string, FileTypeInfo> layoutMapB_;
};

class Tirn4PackOper_6012KPE : public CTirn4VariantPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x60120;
  explicit Tirn4PackOper_6012KPE(const MarkerProbe& probe = MarkerFilePresent);
  static const Tirn4VariantTraits& Traits();
};

class Tirn4PackOper_6013LSX : public CTirn4VariantPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x60130;
  explicit Tirn4PackOper_6013LSX(const MarkerProbe& probe = MarkerFilePresent);
  static const Tirn4VariantTraits& Traits();
};

class CTirn4PackOper_VB : public CTirn4VariantPackOper {
 public:
  static constexpr uint32_t kChipCode = 0x609311;
  explicit CTirn4PackOper_VB(const MarkerProbe& probe = MarkerFilePresent);
  static const Tirn4VariantTraits& Traits();
};

}  // namespace tessaly
