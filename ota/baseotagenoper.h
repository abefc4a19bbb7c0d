#pragma once
// CBaseOTAGenOper: the interface of every OTA header generator and the
// settings they share. A generator owns the buffer of one OTA header file:
// the 512-byte TLV area followed by the header of S bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ota/otakey.h"

namespace tessaly {

inline constexpr size_t kOtaTlvAreaSize = 512;

// Check types of the dialog's "CRC", "SHA256" and "No Check" buttons.
enum OtaCheckType : int {
  kOtaCheckCrc = 0,
  kOtaCheckSha256 = 1,
  kOtaCheckNone = 2,
};

class CBaseOTAGenOper {
 public:
  CBaseOTAGenOper();
  virtual ~CBaseOTAGenOper();
  CBaseOTAGenOper(const CBaseOTAGenOper&) = delete;
  CBaseOTAGenOper& operator=(const CBaseOTAGenOper&) = delete;

  // Replaces the buffer with a fresh one of S + 512 bytes of 0xFF. A
  // generator writes its defaults on top. False (and no buffer) when the
  // generator's layout cannot hold a header of that size.
  virtual bool InitOTAHeader(int headerSize);
  // ver1 .. ver4 are the version fields from left to right; the field read
  // as a little-endian u32 is ver1 << 24 | ver2 << 16 | ver3 << 8 | ver4.
  virtual void SetOTAVersion(uint8_t ver1, uint8_t ver2, uint8_t ver3, uint8_t ver4) = 0;
  // Fills the image's entry {address, size}; a name of neither bank's table
  // writes nothing.
  virtual void SetOTAImageEntry(const std::string& name, uint32_t address, uint32_t size) = 0;
  // Completes the header and gives the whole buffer (S + 512 bytes), or an
  // empty span with LastError() set.
  virtual std::span<const uint8_t> GenerateOTAHeader() = 0;
  // The image's name in bank 0 (bank 0) or bank 1 (any other bank); "" past
  // the bank's last image.
  virtual std::string GetOTAImageName(uint32_t index, int bank) const = 0;
  // File offset of the image's entry {u32 address, u32 size}; 0 past the
  // bank's last image. Needs no buffer.
  virtual int GetOTAImageEntryOffset(uint32_t index) const = 0;
  // The size the dialog offers when the main dialog gave none; 0 past the
  // bank's last image.
  virtual uint32_t GetOTAImageDefaultSize(uint32_t index) const = 0;

  void SetCheckType(int type) { checkType = type; }
  void SetRsaKeyPath(const std::string& path) { rsaKeyPath = path; }
  void SetFlashBelow16MB(int below) { flashBelow16MB = below; }
  void SetSingleBankOTA(int on) { singleBankOTA = on; }
  void SetAutoEnterDFU(int on) { autoEnterDFU = on; }
  void SetICType(int type) { icType = type; }
  // How keys are loaded for signing (tests put a fake in).
  void SetKeyLoader(OtaKeyLoader loader);

  // Why the last InitOTAHeader or GenerateOTAHeader failed.
  const std::string& LastError() const { return lastError; }
  int HeaderSize() const { return otaHeaderSize; }
  int ICType() const { return icType; }
  // The buffer as it stands (empty before the first InitOTAHeader).
  std::span<const uint8_t> Buffer() const { return otaBuffer; }

 protected:
  std::vector<uint8_t> otaBuffer;  // TLV area, then the header
  int otaHeaderSize = 0;
  int checkType = kOtaCheckCrc;
  std::string rsaKeyPath;  // empty: no signature
  int flashBelow16MB = 1;
  int singleBankOTA = 0;
  int autoEnterDFU = 0;
  int icType = 0;  // 0: the generation's default
  OtaKeyLoader keyLoader;
  std::string lastError;
};

}  // namespace tessaly
