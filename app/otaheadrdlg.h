#pragma once
// COTAHeadrDlg: the "Gen OTA Header" dialog. It owns the chip's OTA header
// generator, takes the main dialog's image rows for one bank before each
// modal run, lets the user set addresses, sizes, the version, the check type,
// the bank options and (with dll/key.switch) the RSA key, and on Confirm has
// the generator write the header file named with its MD5 into the working
// folder. Its choices live in section [OTAHeader] of "./PackSetting.ini";
// only the key's path is kept there, never key material.
//
// This is the model (no Qt): every run builds its controls and rows anew
// from the generator, the handed-over image infos and the settings.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogmodel.h"
#include "app/editlistctrl.h"
#include "app/otaheaderdialog.h"
#include "app/settingsstore.h"
#include "ota/baseotagenoper.h"
#include "platform/host.h"

namespace tessaly {

class COTAHeadrDlg : public CDialogModel, public OtaHeaderDialog {
 public:
  // Template 105 and its controls (IDOK is "Confirm", IDCANCEL "Cancel").
  static constexpr int32_t IDD = 105;
  static constexpr int32_t IDC_LIST_OTA_IMAGES = 1078;
  static constexpr int32_t IDC_EDIT_RSA_KEY = 1079;          // read-only; filled by Browse and the settings
  static constexpr int32_t IDC_BUTTON_RSA_KEY_BROWSE = 1080;  // "Browse"
  // Four byte fields, first to fourth from left to right. The state's text
  // holds them joined by dots ("1.0.0.1"); a field may be empty.
  static constexpr int32_t IDC_IPADDRESS_OTA_VERSION = 1081;
  static constexpr int32_t IDC_COMBO_OTA_SIZE = 1082;      // header size choices; no influence
  static constexpr int32_t IDC_STATIC_VERSION = 1084;      // "Version"
  static constexpr int32_t IDC_STATIC_HEADER_SIZE = 1085;  // "Header Size"
  static constexpr int32_t IDC_STATIC_CHECK = 1086;        // "Check"
  static constexpr int32_t IDC_RADIO_OTA_CRC = 1087;
  static constexpr int32_t IDC_RADIO_OTA_SHA256 = 1088;
  static constexpr int32_t IDC_RADIO_OTA_NO_CHECK = 1089;  // hidden in the template
  static constexpr int32_t IDC_STATIC_RSA_KEY = 1092;      // "RSA Key"
  static constexpr int32_t IDC_CHECK_OTA_SINGLE_BANK_OTA = 1093;
  static constexpr int32_t IDC_CHECK_OTA_AUTO_ENTER_DFU = 1094;
  static constexpr int32_t kCheckRadioGroup = 1;

  // List columns.
  static constexpr int32_t kColumnName = 0;
  static constexpr int32_t kColumnAddress = 1;
  static constexpr int32_t kColumnSize = 2;

  static constexpr const char* kSettingsPath = kPackSettingsFile;
  static constexpr const char* kSection = "OTAHeader";
  static constexpr const char* kKeyFilter = "Key Files (*.pem)|*.pem|All Files (*.*)|*.*||";

  // Both `host` and `store` must outlive the dialog.
  COTAHeadrDlg(Host& host, SettingsStore& store);
  ~COTAHeadrDlg() override;

  // --- what the main dialog calls (OtaHeaderDialog) ---
  // The chip's generator with its IC type byte; none (chip code -1) for a
  // chip without one.
  void CreateOTAGenOper(int32_t chipCode) override;
  void SetImageHeaderSize(int32_t size) override { m_nImageHeaderSize = size; }
  void SetOTABank(int32_t bank, int32_t flashBelow16MB) override;
  void AddImageInfo(ImageInfo info) override { m_imageInfos.push_back(std::move(info)); }
  // Runs the dialog through the host; without a generator nothing is shown
  // and the result is IDCANCEL. The image infos are gone afterwards.
  int32_t DoModal() override;
  std::string GetOTAHeaderFilePath() const override { return m_strOTAHeaderFilePath; }
  int32_t GetOTAImageNameAndOffset(int32_t index, int32_t bank, std::string& name, int32_t& offset) override;

  // --- the window's steps, public for the views and tests ---
  void CheckAddressCell(int32_t row, const std::string& text);
  void CheckSizeCell(int32_t row, const std::string& text);
  void LoadOTAHeaderSettings(const std::filesystem::path& iniPath);
  void SaveOTAHeaderSettings(const std::filesystem::path& iniPath);
  // A press on the dialog's background: an open cell editor commits.
  void OnLButtonDown();
  // The window's end, however the run ended: the image infos go.
  void OnDestroy();

  // The version fields, left to right (an empty field reads as 0).
  std::array<uint8_t, 4> GetVersionFields() const;
  void SetVersionFields(const std::array<uint8_t, 4>& fields);
  // The version fields as they stand while the user types (a field may be
  // empty until the fields lose the focus).
  std::array<std::string, 4> VersionFieldTexts() const;
  // What a version field takes from the keyboard: nothing, or up to three
  // digits holding 0 to 255.
  static bool IsVersionFieldText(std::string_view text);
  // The user typed into version field `field` (0 to 3, left to right); a
  // text the field does not take is refused and changes nothing.
  bool UserEditVersionField(int32_t field, std::string_view text);

  // --- state the views and tests read ---
  const CBaseOTAGenOper* generator() const { return m_pOTAGenOper.get(); }
  CBaseOTAGenOper* generator() { return m_pOTAGenOper.get(); }
  int32_t chipCode() const { return m_nChipCode; }
  int32_t bank() const { return m_nBank; }
  int32_t imageHeaderSize() const { return m_nImageHeaderSize; }
  const std::vector<ImageInfo>& imageInfos() const { return m_imageInfos; }
  // The host's choosers and boxes, for the list's in-place editors.
  HostUi& ui() { return host_.ui; }
  // The header the generator built last (its own buffer); empty before one.
  std::span<const uint8_t> headerBuffer() const;

  CEditListCtrl m_listCtrl{IDC_LIST_OTA_IMAGES};

 protected:
  void OnInitDialog() override;

 private:
  void AddControls();
  void OnCellEdited(const EditListNotify& note);
  void OnBnClickedOk();
  void OnBnClickedBrowse();
  void OnKillFocusVersion();
  void OnBnClickedSingleBankOTA();
  void OnBnClickedAutoEnterDFU();
  const ImageInfo* FindImageInfo(const std::string& name) const;
  void SetCell(int32_t row, int32_t column, std::string text, uint32_t color);

  Host& host_;
  SettingsStore& store_;
  std::unique_ptr<CBaseOTAGenOper> m_pOTAGenOper;
  std::vector<ImageInfo> m_imageInfos;
  int32_t m_nBank = 0;
  int32_t m_nChipCode = -1;
  int32_t m_nImageHeaderSize = -1;
  std::string m_strOTAHeaderFilePath;
};

}  // namespace tessaly
