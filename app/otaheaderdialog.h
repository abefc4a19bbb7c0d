#pragma once
// What the main dialog asks of the Gen OTA Header dialog: the dialog creates
// the chip's OTA generator, takes the image rows for one bank, runs modally
// to write a header file and tells where each image's address and size lie
// in a header file. The main dialog owns one object from its construction
// to its destruction. COTAHeadrDlg (app/otaheadrdlg.h) is the dialog; the
// stand-in below answers as a dialog without generator does, for tests that
// need no OTA header at all.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"

namespace tessaly {

// One image row handed to the dialog before a modal run.
struct ImageInfo {
  std::string name;           // the row's image name
  uint32_t address = 0;       // the address shown for the image
  uint32_t addressFixed = 0;  // 1: fixed (grey, not editable); 0: editable
  uint32_t size = 0xFFFFFFFF; // 0xFFFFFFFF: editable, preset by the generator; else fixed
};

class OtaHeaderDialog {
 public:
  virtual ~OtaHeaderDialog() = default;
  // Creates the generator for the chip (none for a chip without one).
  virtual void CreateOTAGenOper(int32_t chipCode) = 0;
  // The layout's image-header size; -1 when no layout is loaded.
  virtual void SetImageHeaderSize(int32_t size) = 0;
  // The bank (0 or 1) of the next modal run and whether the flash is below 16 MiB.
  virtual void SetOTABank(int32_t bank, int32_t flashBelow16MB) = 0;
  virtual void AddImageInfo(ImageInfo info) = 0;
  // IDOK only once a header file has been written; IDCANCEL otherwise.
  virtual int32_t DoModal() = 0;
  // The header file written by the last successful run; empty before one.
  virtual std::string GetOTAHeaderFilePath() const = 0;
  // -1 without generator (name and offset untouched); -2 past the bank's
  // last image; 0 with the image's name and the offset of its 32-bit
  // little-endian address in a header file (its size follows at offset + 4).
  virtual int32_t GetOTAImageNameAndOffset(int32_t index, int32_t bank, std::string& name,
                                           int32_t& offset) = 0;
};

// A dialog without generator: no header is written and no image is listed.
class NoOtaHeaderDialog final : public OtaHeaderDialog {
 public:
  void CreateOTAGenOper(int32_t) override {}
  void SetImageHeaderSize(int32_t size) override { imageHeaderSize_ = size; }
  void SetOTABank(int32_t, int32_t) override {}
  void AddImageInfo(ImageInfo) override {}
  int32_t DoModal() override { return IDCANCEL; }
  std::string GetOTAHeaderFilePath() const override { return {}; }
  int32_t GetOTAImageNameAndOffset(int32_t, int32_t, std::string&, int32_t&) override { return -1; }

  int32_t imageHeaderSize() const { return imageHeaderSize_; }

 private:
  int32_t imageHeaderSize_ = -1;
};

}  // namespace tessaly
