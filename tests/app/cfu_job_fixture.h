#pragma once
// JSON jobs in the CFU pack mode over image files built in code: each input
// is one image row of the job, an MD5-named image file and the layout keys
// that place and size it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/app/jobs_e2e_fixture.h"
#include "tests/support/imagebuilder.h"

namespace tessaly::test {

struct CfuInput {
  const char* type;
  uint16_t binId;
  std::vector<uint8_t> version;
  uint16_t imageType;
  size_t payload;
  int32_t slot;
  const char* keyStem;  // the layout keys <stem>_ADDR and <stem>_SIZE
  uint32_t address;
};

class CfuJobFixture : public JobsEndToEnd {
 protected:
  // Writes the image files (MD5-named, as the rows check them) and a
  // layout that sizes exactly these images into in/, and a JSON job in the
  // CFU mode; returns the job. `images` receives the manifest's list.
  // `folder` and `jobName` name the input folder and the job file in the
  // test's folder; `icType` is the value of the images' chip record and
  // `flashAddress` the layout's FLASH_ADDR.
  fs::path WriteCfuJob(const std::string& chip, const std::vector<CfuInput>& inputs, const fs::path& output,
                       std::string& images, const std::string& folder = "in",
                       const std::string& jobName = "job.json", uint8_t icType = 0x10,
                       const std::string& flashAddress = "0x00800000") const {
    const fs::path set = dir / folder;
    fs::create_directories(set);
    std::string layout = "[Property]\r\nFLASH_SIZE=1024\r\nFLASH_ADDR=" + flashAddress +
                         "\r\nIMG_HDR_SIZE=512\r\n[HighLevel]\r\n";
    std::string rows;
    images = "[";
    uint32_t seed = 60;
    for (const CfuInput& input : inputs) {
      const std::vector<uint8_t> payload = PlainPayload(input.payload, seed++, 12);  // Tirn3's chip byte
      ImageBuilder b;
      // TLV_IC_TYPE 0x10: Tirn3Plus's chip check.
      b.BinId(input.binId).Record(0x100, {icType}).Record(22, input.version);
      if (input.imageType != 0) b.Record16(18, input.imageType);  // 0: no image type record
      b.Payload(payload);
      const fs::path file = b.WriteTo(dir, folder + "/" + std::string(input.keyStem), true);
      char address[16];
      std::snprintf(address, sizeof address, "0x%08X", input.address);
      layout += std::string(input.keyStem) + "_ADDR=" + address + "\r\n" + input.keyStem + "_SIZE=0x4000\r\n";
      rows += std::string(rows.empty() ? "" : ",") + "\n\t\t" + Json(input.type) + ": {\"Path\": " +
              Json(file.string()) + "}";
      images += std::string(images.size() > 1 ? ", " : "") + "{\"slot\": " + std::to_string(input.slot) +
                ", \"files\": [" + Json(file.string()) + "]}";
    }
    images += "]";
    dir.WriteText(folder + "/" + kLayout, layout);
    const std::string text = "{\n\t\"IC Type\": " + Json(chip) + ",\n\t\"Pack Mode\": \"CFU\",\n\t\"Flash Map\": " +
                             Json((set / kLayout).string()) + ",\n\t\"Output\": {\"Path\": " + Json(output.string()) +
                             "},\n\t\"Images\": {" + rows + "\n\t}\n}\n";
    return dir.WriteText(jobName, text);
  }
};

}  // namespace tessaly::test
