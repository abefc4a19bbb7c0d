#pragma once
// The OTA header generator of each generation: its layout plus a
// constructor. Tirn2, STirn2 and Tirn3 share the classic 1024-byte layout
// with a selectable check; Tirn3Plus moves the fields to the end and has no
// check (its generator serves the read-back of existing files); Tirn3Pro and
// Tirn4 use the 1280-byte layout with the signature first and both checks.
#include <cstdint>
#include <memory>

#include "operators/packtables.h"
#include "ota/otalayoutgenoper.h"

namespace tessaly {

class CTirn2OTAGenOper : public COTALayoutGenOper {
 public:
  explicit CTirn2OTAGenOper(const MarkerProbe& probe = MarkerFilePresent);
  static const OtaLayout& Layout();
};

// Its own default IC type byte is 5; the factory sets 9, the chip's byte.
class CSTirn2OTAGenOper : public COTALayoutGenOper {
 public:
  explicit CSTirn2OTAGenOper(const MarkerProbe& probe = MarkerFilePresent);
  static const OtaLayout& Layout();
};

class CTirn3OTAGenOper : public COTALayoutGenOper {
 public:
  explicit CTirn3OTAGenOper(const MarkerProbe& probe = MarkerFilePresent);
  static const OtaLayout& Layout();
};

class CTirn3PlusOTAGenOper : public COTALayoutGenOper {
 public:
  explicit CTirn3PlusOTAGenOper(const MarkerProbe& probe = MarkerFilePresent);
  static const OtaLayout& Layout();
};

class CTirn3ProOTAGenOper : public COTALayoutGenOper {
 public:
  explicit CTirn3ProOTAGenOper(const MarkerProbe& probe = MarkerFilePresent);
  static const OtaLayout& Layout();
};

class CTirn4OTAGenOper : public COTALayoutGenOper {
 public:
  explicit CTirn4OTAGenOper(const MarkerProbe& probe = MarkerFilePresent);
  static const OtaLayout& Layout();
};

// The generator of a chip code with the chip's IC type byte set, or null for
// a chip without one.
std::unique_ptr<CBaseOTAGenOper> CreateOtaGenerator(int32_t chipCode, const MarkerProbe& probe = MarkerFilePresent);

// The header size S the OTA header dialog uses for a chip: 1280 for 0x6013F
// and 0x609310, 1024 for every other chip.
int OtaHeaderSizeFor(int32_t chipCode);

}  // namespace tessaly
