#include "operators/imagesetrules.h"

#include <algorithm>

namespace tessaly {
namespace {

constexpr int64_t kEnd = static_cast<int64_t>(kImageSlotCount);

// A range that starts at a named slot; a name the layout lacks starts none.
int64_t From(int32_t slot) { return slot < 0 ? kEnd : slot; }

// The layout images with lo <= slot < hi.
ImageBitmap Range(const ImageSetLayout& layout, int64_t lo, int64_t hi) {
  ImageBitmap out;
  for (int64_t s = std::max<int64_t>(lo, 0); s < std::min(hi, kEnd); ++s) {
    if (layout.layoutSlots.Test(s)) out.Set(s);
  }
  return out;
}

// The images of `range` selected but not given, or given but not selected.
ImageBitmap Mismatch(const ImageBitmap& selected, const ImageBitmap& present, const ImageBitmap& range) {
  ImageBitmap out;
  for (int64_t s = 0; s < kEnd; ++s) {
    if (range.Test(s) && selected.Test(s) != present.Test(s)) out.Set(s);
  }
  return out;
}

ImageBitmap Given(const ImageBitmap& present, const ImageBitmap& range) {
  ImageBitmap out;
  for (int64_t s = 0; s < kEnd; ++s) {
    if (range.Test(s) && present.Test(s)) out.Set(s);
  }
  return out;
}

void MarkIfGiven(ImageBitmap& marks, const ImageBitmap& present, int32_t slot) {
  if (present.Test(slot)) marks.Set(slot);
}

}  // namespace

ImageSetMarks CheckImageSetRules(std::string_view mode, const ImageBitmap& selected,
                                 const ImageBitmap& present, const ImageSetLayout& layout) {
  ImageSetMarks marks;
  if (selected.None()) return marks;

  const int64_t h0 = From(layout.bank0HeaderSlot);
  const int64_t h1 = From(layout.bank1HeaderSlot);
  const ImageBitmap bank1 = Range(layout, h1, kEnd);

  if (mode == "MP") {
    // Mass production: every sized image of both banks must be given, and
    // nothing else.
    const int32_t sys = layout.systemConfigSlot;
    if (selected.Test(sys) != present.Test(sys)) marks.errors.Set(sys);
    marks.errors |= Mismatch(selected, present, Range(layout, h0, layout.bank1FirstSlot));
    marks.errors |= Mismatch(selected, present, bank1);
    return marks;
  }

  // Other modes never carry the configuration images.
  MarkIfGiven(marks.errors, present, layout.socvSlot);
  MarkIfGiven(marks.errors, present, layout.systemConfigSlot);

  if (!selected.Test(layout.bank1HeaderSlot)) {
    // No bank-1 header in the set: the bank-0 header must not be given, and
    // bank-0 gaps are warnings only.
    MarkIfGiven(marks.errors, present, layout.bank0HeaderSlot);
    marks.warnings |= Mismatch(selected, present, Range(layout, h0 + 1, layout.otaBank0End));
    marks.errors |= Mismatch(selected, present, bank1);
    return marks;
  }

  // Dual-bank update: the bank that has files must be complete; the other
  // bank's gaps are warnings, unless both or neither bank has files.
  const ImageBitmap bank0 = Range(layout, h0, layout.otaBank0End);
  const ImageBitmap m0 = Mismatch(selected, present, bank0);
  const ImageBitmap m1 = Mismatch(selected, present, bank1);
  const bool g0 = Given(present, bank0).Any();
  const bool g1 = Given(present, bank1).Any();
  (!g0 && g1 ? marks.warnings : marks.errors) |= m0;
  (g0 && !g1 ? marks.warnings : marks.errors) |= m1;
  return marks;
}

ImageSetLayout ImageSetLayoutOf(const std::map<std::string, FileTypeInfo>& fileTypeMap,
                                uint32_t otaBank0End) {
  ImageSetLayout layout;
  layout.otaBank0End = otaBank0End;
  const auto slotOf = [&](const char* name) {
    auto it = fileTypeMap.find(name);
    return it == fileTypeMap.end() ? -1 : it->second.slot;
  };
  for (const auto& [name, row] : fileTypeMap) layout.layoutSlots.Set(row.slot);
  layout.socvSlot = slotOf("SOCV Config File");
  layout.systemConfigSlot = slotOf("System Config File");
  layout.bank0HeaderSlot = slotOf("Bank0 OTA Header File");
  layout.bank1HeaderSlot = slotOf("Bank1 OTA Header File");
  return layout;
}

}  // namespace tessaly
