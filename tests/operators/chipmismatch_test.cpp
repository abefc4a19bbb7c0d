// The cause of a refusal for another chip's image, in every generation's
// dialog: it names the chip the image is for and this chip, by name and
// chip byte, whichever way this chip's images carry their byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/headertlv.h"
#include "operators/checkresults.h"
#include "operators/packoperfactory.h"
#include "platform/failure.h"
#include "tests/support/imagebuilder.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

TEST(ChipMismatch, TheCauseNamesTheImagesChipAndThisOne) {
  struct Case {
    const char* what;
    int32_t chip;                   // the dialog's chip
    std::optional<uint8_t> record;  // the image's TLV_IC_TYPE byte
    uint8_t firstPayloadByte;
    std::string cause;
  };
  const std::string g = " (chip byte 0x0F)";
  const Case cases[] = {
      {"a 6093D image for 6093C", 0x6093C, std::nullopt, 0x09,
       "it is an image for 6093D (chip byte 0x09), not for this chip, 6093C (chip byte 0x05)"},
      {"a 6093C image for 6093E", 0x6093E, std::nullopt, 0x05,
       "it is an image for 6093C (chip byte 0x05), not for this chip, 6093E (chip byte 0x0C)"},
      // The chips that read a header record find none in a first
      // generation's image, whose byte follows the header.
      {"a 6093C image for 6093G_VA", 0x609310, std::nullopt, 0x05,
       "it is an image for 6093C (chip byte 0x05 after its header, no IC type record in it), not for this chip, "
       "6093G_VA" + g},
      {"a 6093D image for 6093G_VB", 0x609311, std::nullopt, 0x09,
       "it is an image for 6093D (chip byte 0x09 after its header, no IC type record in it), not for this chip, "
       "6093G_VB" + g},
      {"a 6093E image for 6013F", 0x6013F, std::nullopt, 0x0C,
       "it is an image for 6093E (chip byte 0x0C after its header, no IC type record in it), not for this chip, "
       "6013F (chip byte 0x0E)"},
      // A byte after the header that is no first generation's says nothing.
      {"no record, no first-generation byte", 0x6093F, std::nullopt, 0x0F,
       "it carries no chip byte, so it is not for this chip, 6093H (chip byte 0x10)"},
      // One operator serves 6093H and 6012RDM: each dialog names its own chip.
      {"a 6093G image for 6012RDM", 0x60121, 0x0F, 0x00,
       "it is an image for 6012KPE, 6013LSX, 6093G_VA or 6093G_VB (chip byte 0x0F), not for this chip, 6012RDM "
       "(chip byte 0x10)"},
      {"a 6093H image for 6013F", 0x6013F, 0x10, 0x00,
       "it is an image for 6093H or 6012RDM (chip byte 0x10), not for this chip, 6013F (chip byte 0x0E)"},
      {"an unknown byte for 6012KPE", 0x60120, 0x33, 0x00,
       "its chip byte 0x33 names no chip this program knows, not for this chip, 6012KPE" + g},
      {"an unknown byte for 6013LSX", 0x60130, 0x07, 0x00,
       "its chip byte 0x07 names no chip this program knows, not for this chip, 6013LSX" + g},
  };
  const test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<CBasePackOper> oper = CreatePackOperForChip(c.chip);
    ASSERT_NE(oper, nullptr);
    ASSERT_FALSE(oper->fileTypeMap.empty());
    const std::string row = oper->fileTypeMap.begin()->first;
    test::ImageBuilder image;
    image.BinId(static_cast<uint16_t>(oper->binIdMap.count(row) ? oper->binIdMap.at(row) : 0));
    if (c.record) image.Byte(TLV_IC_TYPE, *c.record);
    image.Payload(test::PlainPayload(64, 3, c.firstPayloadByte));
    const std::string path = image.WriteTo(dir, "image" + std::to_string(n++), true).string();
    std::string cause;
    EXPECT_EQ(oper->CheckImageFile(row, path, cause), kResultIcTypeError);
    EXPECT_EQ(cause, c.cause);
  }
}

}  // namespace
}  // namespace tessaly
