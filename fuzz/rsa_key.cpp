// A key file (the input) through the RSA key loader of OTA signing: mbedTLS
// parses it, the loader bounds the file and checks the key it finds. A key
// is loaded whole (a 2048-bit RSA key) or refused with a reason.
#include "fuzz/fuzzsupport.h"
#include "ota/rsakey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const fuzz::Scratch scratch;
  const auto path = scratch.WriteInput("key.pem", {data, size});
  RsaKey key;
  std::string reason;
  const int r = LoadRsaKey(path.string(), key, reason);
  fuzz::Check(r == 0 ? key.Loaded() && reason.empty() : r == -1 && !key.Loaded() && !reason.empty(),
              "LoadRsaKey's result, key and reason disagree");
  if (r == 0) fuzz::Check(mbedtls_rsa_get_len(key.Context()) == kOtaModulusSize, "a loaded key of another size");
  return 0;
}
