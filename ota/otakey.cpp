#include "ota/otakey.h"

namespace tessaly {

OtaKeyLoader DefaultOtaKeyLoader() {
  return [](const std::string&, std::string& reason) -> std::unique_ptr<OtaKey> {
    reason = "RSA signing is not available";
    return nullptr;
  };
}

}  // namespace tessaly
