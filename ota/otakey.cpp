/*
 * Gives the generators LoadOtaKey, the mbedTLS RSA loader, as their default.
 */
#include "ota/otakey.h"

#include "ota/rsakey.h"

namespace tessaly {

OtaKeyLoader DefaultOtaKeyLoader() { return LoadOtaKey; }

}  // namespace tessaly
