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

ImageSetRule RuleFor(std::string_view mode, const ImageSetRules& rules) {
  if (mode == "MP") return rules.mp;
  if (mode == "OTA") return rules.ota;
  if (mode == "CFU") return rules.cfu;
  return rules.other;
}

// Mass production: every sized image of both banks must be given, and
// nothing else.
void MpRule(const ImageBitmap& selected, const ImageBitmap& present, const ImageSetLayout& layout,
            ImageSetMarks& marks) {
  const int32_t sys = layout.systemConfigSlot;
  if (selected.Test(sys) != present.Test(sys)) marks.errors.Set(sys);
  marks.errors |= Mismatch(selected, present, Range(layout, From(layout.bank0HeaderSlot), layout.bank1FirstSlot));
  marks.errors |= Mismatch(selected, present, Range(layout, From(layout.bank1HeaderSlot), kEnd));
}

// No bank-1 header in the set: the bank-0 header must not be given, and
// bank-0 gaps are warnings only.
void SingleHeaderRule(const ImageBitmap& selected, const ImageBitmap& present, const ImageSetLayout& layout,
                      ImageSetMarks& marks) {
  MarkIfGiven(marks.errors, present, layout.bank0HeaderSlot);
  marks.warnings |= Mismatch(selected, present, Range(layout, From(layout.bank0HeaderSlot) + 1, layout.otaBank0End));
  marks.errors |= Mismatch(selected, present, Range(layout, From(layout.bank1HeaderSlot), kEnd));
}

// Dual-bank update: the bank that has files must be complete; the other
// bank's gaps are warnings, unless both or neither bank has files. The
// strict form makes every gap an error.
void DualHeaderRule(const ImageBitmap& selected, const ImageBitmap& present, const ImageSetLayout& layout,
                    bool strict, ImageSetMarks& marks) {
  const ImageBitmap bank0 = Range(layout, From(layout.bank0HeaderSlot), layout.otaBank0End);
  const ImageBitmap bank1 = Range(layout, From(layout.bank1HeaderSlot), kEnd);
  const ImageBitmap m0 = Mismatch(selected, present, bank0);
  ImageBitmap m1 = Mismatch(selected, present, bank1);
  if (layout.m1ExcludedSlot >= 0) m1.Reset(layout.m1ExcludedSlot);
  const bool g0 = Given(present, bank0).Any();
  const bool g1 = Given(present, bank1).Any();
  (!strict && !g0 && g1 ? marks.warnings : marks.errors) |= m0;
  (!strict && g0 && !g1 ? marks.warnings : marks.errors) |= m1;
}

}  // namespace

ImageSetMarks CheckImageSetRules(std::string_view mode, const ImageBitmap& selected,
                                 const ImageBitmap& present, const ImageSetLayout& layout,
                                 const ImageSetRules& rules) {
  ImageSetMarks marks;
  if (selected.None()) return marks;

  const ImageSetRule rule = RuleFor(mode, rules);
  switch (rule) {
    case ImageSetRule::kNone:
      return marks;
    case ImageSetRule::kMp:
      MpRule(selected, present, layout, marks);
      return marks;
    case ImageSetRule::kSingleHeader:
    case ImageSetRule::kByBank1Header:
    case ImageSetRule::kByBank1HeaderStrict:
      break;
  }

  // Updates never carry the configuration images.
  for (int64_t s = 0; s < kEnd; ++s) {
    if (layout.configSlots.Test(s)) MarkIfGiven(marks.errors, present, static_cast<int32_t>(s));
  }
  if (rule == ImageSetRule::kSingleHeader || !selected.Test(layout.bank1HeaderSlot)) {
    SingleHeaderRule(selected, present, layout, marks);
  } else {
    DualHeaderRule(selected, present, layout, rule == ImageSetRule::kByBank1HeaderStrict, marks);
  }
  return marks;
}

ImageSetLayout ImageSetLayoutOf(const std::map<std::string, FileTypeInfo>& fileTypeMap,
                                uint32_t otaBank0End, uint32_t mpBank0End, const ImageSetRules& rules) {
  ImageSetLayout layout;
  layout.otaBank0End = otaBank0End;
  layout.bank1FirstSlot = mpBank0End;
  const auto slotOf = [&](std::string_view name) {
    auto it = fileTypeMap.find(std::string(name));
    return it == fileTypeMap.end() ? -1 : it->second.slot;
  };
  for (const auto& [name, row] : fileTypeMap) layout.layoutSlots.Set(row.slot);
  for (const std::string_view name : rules.configNames) {
    if (const int32_t slot = slotOf(name); slot >= 0) layout.configSlots.Set(slot);
  }
  layout.systemConfigSlot = slotOf("System Config File");
  layout.bank0HeaderSlot = slotOf("Bank0 OTA Header File");
  layout.bank1HeaderSlot = slotOf("Bank1 OTA Header File");
  if (!rules.m1Excluded.empty()) layout.m1ExcludedSlot = slotOf(rules.m1Excluded);
  return layout;
}

}  // namespace tessaly
