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

  const std::map<std::string, FileTypeInfo>& layoutMapA() const { return layoutMapA_; }
  const std::map<std::string, FileTypeInfo>& layoutMapB() const { return layoutMapB_; }

 protected:
  // `traits` must outlive the operator.
  CTirn4VariantPackOper(const Tirn4VariantTraits& traits, const MarkerProbe& probe);

 private:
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
