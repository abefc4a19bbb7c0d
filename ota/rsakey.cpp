/*
 * Loads a 2048-bit RSA private key from a PEM or DER file with mbedTLS. It can then sign a SHA-256
 * hash with RSASSA-PSS and verify the result with the same key. LoadRsaKey reads the file into a
 * buffer that is wiped on destruction, parses it, checks the key type and exact modulus length,
 * exports N and E into fixed arrays, and copies the RSA context set to PKCS#1 v2.1 with SHA-256.
 * RsaSignAndVerify checks the key, seeds a fresh CTR-DRBG on each call, signs and then verifies.
 * MbedOtaKey puts an RsaKey behind the OtaKey interface; callers get short reasons, while mbedTLS
 * codes go to the trace.
 */
#include "ota/rsakey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/inputfile.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// Larger files are refused before any bytes are read.
constexpr size_t kMaxKeyFileSize = 64 * 1024;
constexpr size_t kRequiredKeyBits = 2048;
// The PSS salt is 32 bytes, the SHA-256 hash length; signing and verifying both use this value.
constexpr int kSaltLength = 32;
// Personalisation bytes passed to mbedtls_ctr_drbg_seed.
constexpr unsigned char kPersonalisation[] = {'O', 'T', 'A'};

// Reason texts name the failure only, never bytes of the key.
constexpr const char* kReasonUnreadable = "the key file cannot be read";
constexpr const char* kReasonPassword = "the key file is protected by a password";
constexpr const char* kReasonNoPrivateKey = "the key file holds no private key";
constexpr const char* kReasonNotRsa = "the key is not an RSA key";
constexpr const char* kReasonExponent = "the RSA public exponent is wider than 4 bytes";
constexpr const char* kReasonCopy = "the RSA key cannot be copied";

std::string Code(int ret) {
  char buf[16];
  // Negates mbedTLS's negative codes for printing: -0x3C00 becomes "-0x3c00".
  std::snprintf(buf, sizeof buf, "-0x%04x", static_cast<unsigned>(-ret));
  return buf;
}

void TraceStep(const char* step, const std::string& path, int ret) {
  TESSALY_TRACE(std::string("LoadRsaKey: ") + step + " failed for " + path + ", " + Code(ret) + "\n");
}

// The high-level part of an mbedTLS error (a parser may add a low-level code).
int HighLevel(int ret) { return ret < 0 ? -((-ret) & 0xFF80) : ret; }

// The bytes of a key file, wiped when they go.
class KeyFileBytes {
 public:
  ~KeyFileBytes() {
    // mbedtls_platform_zeroize clears the copy of the key file even though the buffer is about to
    // be freed.
    if (!bytes_.empty()) mbedtls_platform_zeroize(bytes_.data(), bytes_.size());
  }
  // Reads a regular file of at most 64 KiB into a buffer sized once, with a
  // NUL behind the content. A FIFO or device given as the key is refused
  // without waiting for a writer (platform/inputfile.h).
  bool Read(const std::string& path) {
    uint64_t size = 0;
    std::string error;
    const UniqueFd fd(OpenInputFile(path, size, error));
    if (!fd) {
      TESSALY_TRACE("LoadRsaKey: " + error + "\n");
      return false;
    }
    // A file over kMaxKeyFileSize makes Read return false without reading.
    bool ok = size <= kMaxKeyFileSize;
    if (ok) {
      size_ = static_cast<size_t>(size);
      // The extra zero byte is the NUL that ParseLength counts for PEM.
      bytes_.assign(size_ + 1, 0);
      size_t got = 0;
      // Short reads are continued and EINTR is retried. A read that returns 0 or fails before size
      // bytes arrive makes the read fail.
      while (ok && got < size_) {
        const ssize_t n = ::read(fd.get(), bytes_.data() + got, size_ - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else got += static_cast<size_t>(n);
      }
    }
    return ok;
  }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  // PEM text counts its NUL, as the PEM parser asks; DER its exact size.
  size_t ParseLength() const {
    const std::string_view text(reinterpret_cast<const char*>(bytes_.data()), size_);
    // The marker may be anywhere in the text. Example: a 1700-byte PEM file parses with length
    // 1701, and a 1190-byte DER file with 1190.
    return text.find("-----BEGIN ") != std::string_view::npos ? size_ + 1 : size_;
  }

 private:
  std::vector<unsigned char> bytes_;
  size_t size_ = 0;
};

// Frees the parsed key on every return path of LoadRsaKey.
struct PkContext {
  mbedtls_pk_context pk;
  PkContext() { mbedtls_pk_init(&pk); }
  ~PkContext() { mbedtls_pk_free(&pk); }
  PkContext(const PkContext&) = delete;
  PkContext& operator=(const PkContext&) = delete;
};

// The DRBG is freed before the entropy source it was seeded from.
struct RandomContexts {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  RandomContexts() {
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_entropy_init(&entropy);
  }
  ~RandomContexts() {
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
  RandomContexts(const RandomContexts&) = delete;
  RandomContexts& operator=(const RandomContexts&) = delete;
};

// Sets the reason and always returns -1, the failure code of LoadRsaKey.
int Fail(std::string& reason, std::string text) {
  reason = std::move(text);
  return -1;
}

class MbedOtaKey : public OtaKey {
 public:
  explicit MbedOtaKey(RsaKey key) : key_(std::move(key)) {}
  std::span<const uint8_t, kOtaModulusSize> Modulus() const override { return key_.Modulus(); }
  std::span<const uint8_t, kOtaExponentSize> Exponent() const override { return key_.Exponent(); }
  int SignAndVerify(std::span<const uint8_t, kOtaHashSize> hash,
                    std::span<uint8_t, kOtaSignatureSize> signature) override {
    // Cleared on each call, so SignFailureReason describes only the latest call.
    reason_.clear();
    return RsaSignAndVerify(key_, hash, signature, &reason_);
  }
  std::string SignFailureReason() const override { return reason_; }

 private:
  RsaKey key_;
  std::string reason_;
};

}  // namespace

void RsaKey::Free::operator()(mbedtls_rsa_context* context) const {
  // Frees mbedTLS's internal numbers, then the heap object itself.
  mbedtls_rsa_free(context);
  std::default_delete<mbedtls_rsa_context>()(context);
}

// The context is created already set for PSS with SHA-256, so even an empty RsaKey has a valid
// initialised context.
RsaKey::RsaKey() : context_(std::make_unique<mbedtls_rsa_context>().release()) {
  mbedtls_rsa_init(context_.get(), MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
}

// Returns 0 and replaces key, or -1 with reason set; on failure key stays the empty RsaKey
// assigned at entry.
int LoadRsaKey(const std::string& path, RsaKey& key, std::string& reason) {
  reason.clear();
  // Whatever the key held before is gone, loaded or not.
  key = RsaKey();

  KeyFileBytes file;
  if (!file.Read(path)) {
    TESSALY_TRACE("LoadRsaKey: cannot read the key file " + path + "\n");
    return Fail(reason, kReasonUnreadable);
  }
  PkContext parsed;
  // No password is passed, so an encrypted key file fails with one of the password codes below.
  int ret = mbedtls_pk_parse_key(&parsed.pk, file.data(), file.ParseLength(), nullptr, 0);
  if (ret != 0) {
    TraceStep("mbedtls_pk_parse_key", path, ret);
    const int high = HighLevel(ret);
    if (high == MBEDTLS_ERR_PK_PASSWORD_REQUIRED || high == MBEDTLS_ERR_PK_PASSWORD_MISMATCH) {
      return Fail(reason, kReasonPassword);
    }
    if (high == MBEDTLS_ERR_PK_UNKNOWN_PK_ALG) return Fail(reason, kReasonNotRsa);
    // Every other parse error is reported as "no private key".
    return Fail(reason, kReasonNoPrivateKey);
  }
  if (mbedtls_pk_get_type(&parsed.pk) != MBEDTLS_PK_RSA) {
    TESSALY_TRACE("LoadRsaKey: the key of " + path + " is not an RSA key\n");
    return Fail(reason, kReasonNotRsa);
  }
  // The modulus itself must have 2048 bits: mbedtls_pk_get_bitlen counts
  // whole bytes, so a 2041- to 2047-bit modulus would pass as 2048 bits.
  mbedtls_mpi modulus;
  mbedtls_mpi_init(&modulus);
  const bool exported = mbedtls_rsa_export(mbedtls_pk_rsa(parsed.pk), &modulus, nullptr, nullptr, nullptr, nullptr) == 0;
  const size_t bits = exported ? mbedtls_mpi_bitlen(&modulus) : 0;
  mbedtls_mpi_free(&modulus);
  // Example: a 4096-bit key fails with "4096-bit RSA key; a 2048-bit key is required". A failed
  // export reports 0 bits.
  if (bits != kRequiredKeyBits) {
    TESSALY_TRACE("LoadRsaKey: the key of " + path + " has " + std::to_string(bits) + " bits\n");
    return Fail(reason, std::to_string(bits) + "-bit RSA key; a 2048-bit key is required");
  }
  mbedtls_rsa_context* source = mbedtls_pk_rsa(parsed.pk);
  RsaKey loaded;
  // N, exactly 2048 bits, fills the 256-byte array. A failure here is therefore reported as an
  // exponent too wide for the 4-byte array.
  ret = mbedtls_rsa_export_raw(source, loaded.modulus_.data(), loaded.modulus_.size(), nullptr, 0, nullptr, 0,
                               nullptr, 0, loaded.exponent_.data(), loaded.exponent_.size());
  if (ret != 0) {
    TraceStep("mbedtls_rsa_export_raw", path, ret);
    return Fail(reason, kReasonExponent);
  }
  // Setting this on the source first means the copy carries PSS with SHA-256.
  mbedtls_rsa_set_padding(source, MBEDTLS_RSA_PKCS_V21, MBEDTLS_MD_SHA256);
  ret = mbedtls_rsa_copy(loaded.Context(), source);
  if (ret != 0) {
    TraceStep("mbedtls_rsa_copy", path, ret);
    return Fail(reason, kReasonCopy);
  }
  // Marked loaded only after every step has succeeded, then moved into key.
  loaded.loaded_ = true;
  key = std::move(loaded);
  return 0;
}

int RsaSignAndVerify(RsaKey& key, std::span<const uint8_t, kOtaHashSize> hash,
                     std::span<uint8_t, kOtaSignatureSize> signature, std::string* reason) {
  const auto fail = [&](int result, std::string text) {
    TESSALY_TRACE("RsaSignAndVerify: " + text + "\n");
    if (reason) *reason = std::move(text);
    return result;
  };
  mbedtls_rsa_context* ctx = key.Context();
  // Checks run in order: a loaded key, a 256-byte modulus, then the public and private key checks.
  // Each failure returns 1.
  if (!key.Loaded()) return fail(1, "no key is loaded");
  if (mbedtls_rsa_get_len(ctx) != signature.size()) return fail(1, "the key does not give a 256-byte signature");
  int ret = mbedtls_rsa_check_pubkey(ctx);
  if (ret != 0) return fail(1, "the public key fails its check (" + Code(ret) + ")");
  ret = mbedtls_rsa_check_privkey(ctx);
  if (ret != 0) return fail(1, "the private key fails its check (" + Code(ret) + ")");

  // Fresh random contexts per call, freed on every return.
  RandomContexts random;
  ret = mbedtls_ctr_drbg_seed(&random.drbg, mbedtls_entropy_func, &random.entropy, kPersonalisation,
                              sizeof kPersonalisation);
  if (ret != 0) {
    char line[64];
    std::snprintf(line, sizeof line, " failed\n  ! mbedtls_ctr_drbg_seed returned -0x%04x\n", static_cast<unsigned>(-ret));
    TESSALY_TRACE(line);
    if (reason) *reason = "the random generator cannot be seeded: mbedtls_ctr_drbg_seed returned " + Code(ret);
    return -1;
  }
  // With hash length 0, mbedTLS takes the length from SHA-256, so all 32 bytes of hash are signed.
  ret = mbedtls_rsa_rsassa_pss_sign_ext(ctx, mbedtls_ctr_drbg_random, &random.drbg, MBEDTLS_MD_SHA256, 0, hash.data(),
                                        kSaltLength, signature.data());
  if (ret != 0) return fail(1, "signing failed (" + Code(ret) + ")");
  // Verifies with the public operation and the same 32-byte salt, so a signature that does not
  // match the key is caught before the caller writes out the header.
  ret = mbedtls_rsa_rsassa_pss_verify_ext(ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 0, hash.data(),
                                          MBEDTLS_MD_SHA256, kSaltLength, signature.data());
  if (ret != 0) return fail(1, "the signature does not verify (" + Code(ret) + ")");
  return 0;
}

std::unique_ptr<OtaKey> LoadOtaKey(const std::string& path, std::string& reason) {
  RsaKey key;
  // LoadRsaKey has already set reason when this returns null.
  if (LoadRsaKey(path, key, reason) != 0) return nullptr;
  return std::make_unique<MbedOtaKey>(std::move(key));
}

}  // namespace tessaly
