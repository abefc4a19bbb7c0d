/*
 * Shared setup of every OTA header generator: each InitOTAHeader starts a fresh all-0xFF buffer,
 * and the key loader falls back to the default one.
 */
#include "ota/baseotagenoper.h"

#include <utility>

namespace tessaly {

CBaseOTAGenOper::CBaseOTAGenOper() : keyLoader(DefaultOtaKeyLoader()) {}

CBaseOTAGenOper::~CBaseOTAGenOper() = default;

// Size and buffer are reset before the check, so a rejected size leaves none. A size of 1024 gives
// 1536 bytes.
bool CBaseOTAGenOper::InitOTAHeader(int headerSize) {
  lastError.clear();
  otaBuffer.clear();
  otaHeaderSize = 0;
  if (headerSize <= 0) {
    lastError = "OTA header size " + std::to_string(headerSize) + " is not valid";
    return false;
  }
  otaHeaderSize = headerSize;
  otaBuffer.assign(static_cast<size_t>(headerSize) + kOtaTlvAreaSize, 0xFF);
  return true;
}

void CBaseOTAGenOper::SetKeyLoader(OtaKeyLoader loader) {
  // An empty loader is replaced by the default one rather than stored.
  keyLoader = loader ? std::move(loader) : DefaultOtaKeyLoader();
}

}  // namespace tessaly
