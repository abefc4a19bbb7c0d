/*
 * Implements the Gen OTA Header dialog. The main dialog creates a generator for a chip, sets the
 * bank and adds image infos, then calls DoModal. OnInitDialog lists that bank's generator images
 * as rows and fills their addresses and sizes from the infos or from the generator's defaults.
 * Address and size cells are re-checked as they change and turn red when they are not
 * 4096-aligned. Confirm hands the rows' texts and colours and the check, key, version and bank
 * options to RunOtaConfirm, and on success it saves the settings and ends with IDOK. The image
 * infos serve one modal run only.
 */
#include "app/otaheadrdlg.h"

#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "ota/otagenerators.h"
#include "ota/otaheaderfile.h"
#include "platform/exedir.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// The chip code compared with m_nChipCode to leave the images below out of the rows.
constexpr int32_t kTirn4ChipCode = 0x609310;

// Chip 0x609310's images that are never rows: Confirm enters them itself.
constexpr std::string_view kTirn4FixedImages[] = {
    "Bank0 PMC Patch Image", "Bank0 BT System Patch Image", "Bank0 DSP Patch Image",
    "Bank0 DSP APP Image",   "Bank0 DSP Data",              "Bank1 PMC Patch Image",
    "Bank1 BT System Patch Image", "Bank1 DSP Patch Image", "Bank1 DSP APP Image",
    "Bank1 DSP Data",
};

// The version shown field by field when the store has no OTA_BIN_VER keys.
constexpr int32_t kVersionDefaults[4] = {1, 0, 0, 1};
constexpr const char* kVersionKeys[4] = {"OTA_BIN_VER1", "OTA_BIN_VER2", "OTA_BIN_VER3", "OTA_BIN_VER4"};
// The header-size combo's choices; the stored selection is an index into this list.
constexpr const char* kHeaderSizeChoices[] = {"1024", "2048", "3072", "4096", "8192"};
// A generator lists far fewer images per bank; a bound keeps a faulty one
// from looping for ever.
constexpr uint32_t kMaxImages = 1024;
// Cell addresses and sizes must be multiples of this value, or the cell turns red.
constexpr uint32_t kAlignment = 4096;

bool IsFixedTirn4Image(std::string_view name) {
  for (std::string_view fixed : kTirn4FixedImages)
    if (name == fixed) return true;
  return false;
}

// Formats a value the way the cells show it, as 0x and eight uppercase zero-padded digits: 0x1000
// gives "0x00001000".
std::string Hex08(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// A cell's number as a signed 32-bit hexadecimal conversion reads it:
// leading blanks, an optional sign, an optional "0x"/"0X", then hex digits
// up to the first other character (none: 0); beyond the 32-bit range it
// saturates, so anything above 0x7FFFFFFF reads as 0x7FFFFFFF.
int32_t ReadCellNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The prefix is skipped only after the sign, so "-0x10" reads as -16, while "0x-10" stops at the
  // '-' and reads as 0.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    magnitude = magnitude * 16 + digit;
    // Clamping at 0x80000000 keeps the 64-bit value from overflowing on long input and still lets
    // a negative number reach INT32_MIN; "FFFFFFFFF" stops at 0x80000000 and returns INT32_MAX.
    if (magnitude > 0x80000000ull) magnitude = 0x80000000ull;  // saturated either way
  }
  // Negating a magnitude below 0x80000000 cannot overflow; 0x80000000 itself maps straight to
  // INT32_MIN.
  if (negative) return magnitude >= 0x80000000ull ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude > 0x7FFFFFFFull ? INT32_MAX : static_cast<int32_t>(magnitude);
}

std::string WithoutHexPrefix(const std::string& text) {
  // Only a lowercase "0x" is taken off; the cell checks put "0x" back in front of what remains.
  return text.size() >= 2 && text[0] == '0' && text[1] == 'x' ? text.substr(2) : text;
}

}  // namespace

// Registers the template's controls and routes the buttons, the version's loss of focus, the two
// linked check boxes and the list's cell notices to their handlers.
COTAHeadrDlg::COTAHeadrDlg(Host& host, SettingsStore& store) : host_(host), store_(store) {
  SetCaption("Gen OTA Header");
  AddControls();
  OnCommand(IDOK, BN_CLICKED, [this] { OnBnClickedOk(); });
  OnCommand(IDCANCEL, BN_CLICKED, [this] { EndDialog(IDCANCEL); });
  OnCommand(IDC_BUTTON_RSA_KEY_BROWSE, BN_CLICKED, [this] { OnBnClickedBrowse(); });
  OnCommand(IDC_IPADDRESS_OTA_VERSION, EN_KILLFOCUS, [this] { OnKillFocusVersion(); });
  OnCommand(IDC_CHECK_OTA_SINGLE_BANK_OTA, BN_CLICKED, [this] { OnBnClickedSingleBankOTA(); });
  OnCommand(IDC_CHECK_OTA_AUTO_ENTER_DFU, BN_CLICKED, [this] { OnBnClickedAutoEnterDFU(); });
  m_listCtrl.SetNotifyHandler([this](const EditListNotify& note) { OnCellEdited(note); });
}

COTAHeadrDlg::~COTAHeadrDlg() = default;

// The controls as the template makes them; a new window starts from here.
void COTAHeadrDlg::AddControls() {
  AddControl(IDOK, ControlKind::PushButton, "Confirm");
  AddControl(IDCANCEL, ControlKind::PushButton, "Cancel");
  AddControl(IDC_LIST_OTA_IMAGES, ControlKind::Other);
  AddControl(IDC_STATIC_RSA_KEY, ControlKind::Static, "RSA Key");
  AddControl(IDC_EDIT_RSA_KEY, ControlKind::Edit);
  AddControl(IDC_BUTTON_RSA_KEY_BROWSE, ControlKind::PushButton, "Browse");
  AddControl(IDC_IPADDRESS_OTA_VERSION, ControlKind::Other, "0.0.0.0");
  AddControl(IDC_STATIC_VERSION, ControlKind::Static, "Version");
  AddControl(IDC_STATIC_HEADER_SIZE, ControlKind::Static, "Header Size");
  AddControl(IDC_COMBO_OTA_SIZE, ControlKind::ComboBox);
  AddControl(IDC_STATIC_CHECK, ControlKind::Static, "Check");
  // The three check radios share kCheckRadioGroup. No Check is added hidden, and OnInitDialog
  // checks it only in the signed case, where all three radios are hidden.
  AddControl(IDC_RADIO_OTA_CRC, ControlKind::RadioButton, "CRC", kCheckRadioGroup);
  AddControl(IDC_RADIO_OTA_SHA256, ControlKind::RadioButton, "SHA256", kCheckRadioGroup);
  AddControl(IDC_RADIO_OTA_NO_CHECK, ControlKind::RadioButton, "No Check", kCheckRadioGroup).visible = false;
  AddControl(IDC_CHECK_OTA_SINGLE_BANK_OTA, ControlKind::CheckBox, "Single Bank OTA");
  AddControl(IDC_CHECK_OTA_AUTO_ENTER_DFU, ControlKind::CheckBox, "auto enter DFU");
}

// --- what the main dialog calls ---------------------------------------------

void COTAHeadrDlg::CreateOTAGenOper(int32_t chipCode) {
  // A chip without a generator leaves a null pointer and a chip code of -1, so the chip-specific
  // row filter in OnInitDialog cannot match a stale code.
  m_pOTAGenOper = CreateOtaGenerator(chipCode);
  m_nChipCode = m_pOTAGenOper ? chipCode : -1;
}

void COTAHeadrDlg::SetOTABank(int32_t bank, int32_t flashBelow16MB) {
  m_nBank = bank;
  // The bank is kept even without a generator; the flash flag then has nowhere to go and is
  // dropped.
  if (m_pOTAGenOper) m_pOTAGenOper->SetFlashBelow16MB(flashBelow16MB);
}

int32_t COTAHeadrDlg::DoModal() {
  // Without a generator no window opens, but the image infos are still cleared.
  if (!m_pOTAGenOper) {
    // Nothing to generate with: no window, and the run's infos go as after one.
    OnDestroy();
    return IDCANCEL;
  }
  const int32_t result = host_.ui.RunModal(*this);
  // The infos are cleared after every run, OK or not, so the main dialog must add them again
  // before the next DoModal.
  OnDestroy();
  // Callers see only IDOK or IDCANCEL; any other result of the modal run counts as cancelled.
  return result == IDOK ? IDOK : IDCANCEL;
}

int32_t COTAHeadrDlg::GetOTAImageNameAndOffset(int32_t index, int32_t bank, std::string& name, int32_t& offset) {
  if (!m_pOTAGenOper) return -1;
  // Name and offset are reset before the bounds checks, so a -2 result leaves an empty name and an
  // offset of 0.
  name.clear();
  offset = 0;
  if (index < 0) return -2;
  name = m_pOTAGenOper->GetOTAImageName(static_cast<uint32_t>(index), bank);
  // An empty name from the generator marks the end of the bank's images.
  if (name.empty()) return -2;
  // The entry offset is asked for by index alone, whatever the bank.
  offset = m_pOTAGenOper->GetOTAImageEntryOffset(static_cast<uint32_t>(index));
  return 0;
}

std::span<const uint8_t> COTAHeadrDlg::headerBuffer() const {
  // Returns an empty span without a generator, so callers need no null check.
  return m_pOTAGenOper ? m_pOTAGenOper->Buffer() : std::span<const uint8_t>();
}

// --- the window ------------------------------------------------------------

void COTAHeadrDlg::OnInitDialog() {
  // A new window: controls and rows as the template and the run make them.
  AddControls();
  // Each window starts with no rows and with CRC as the selected check.
  m_listCtrl.DeleteAllItems();
  CheckRadioButton(IDC_RADIO_OTA_CRC, IDC_RADIO_OTA_NO_CHECK, IDC_RADIO_OTA_CRC);

  // The columns persist between windows, so they are inserted only when the list has none.
  if (m_listCtrl.GetColumnCount() == 0) {
    // Three equal columns; the view stretches them over the list's width.
    constexpr int32_t kNominalThird = 200;
    m_listCtrl.InsertColumn(kColumnName, "File Type", LVCFMT_CENTER, kNominalThird);
    m_listCtrl.InsertColumn(kColumnAddress, "Address", LVCFMT_CENTER, kNominalThird);
    m_listCtrl.InsertColumn(kColumnSize, "Size", LVCFMT_CENTER, kNominalThird);
  }
  // No blank row is appended for typing into, so the rows are exactly the generator's images.
  m_listCtrl.SetAutoAppendRow(0);

  // The rows in the generator's order; each remembers its image's index
  // in the generator's table, which gives its default size.
  std::vector<uint32_t> imageIndex;
  if (m_pOTAGenOper) {
    // Images are asked for by index until the generator returns an empty name, up to kMaxImages.
    // Skipped images still use up an index, so imageIndex maps each row to its generator index.
    for (uint32_t index = 0; index < kMaxImages; ++index) {
      const std::string name = m_pOTAGenOper->GetOTAImageName(index, m_nBank);
      if (name.empty()) break;
      if (m_nChipCode == kTirn4ChipCode && IsFixedTirn4Image(name)) continue;
      m_listCtrl.InsertItem(m_listCtrl.GetItemCount(), name);
      imageIndex.push_back(index);
    }
  }

  ResetContent(IDC_COMBO_OTA_SIZE);
  for (const char* choice : kHeaderSizeChoices) AddString(IDC_COMBO_OTA_SIZE, choice);
  // Template defaults come first; the settings load then overwrites them unless a pack reset is
  // flagged.
  SetVersionFields({0, 0, 0, 1});
  SetCurSel(IDC_COMBO_OTA_SIZE, 0);

  LoadOTAHeaderSettings(kSettingsPath);

  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    for (const int32_t column : {kColumnAddress, kColumnSize}) {
      // Every address and size cell starts as a hex-filtered editor; a fixed value below takes the
      // editor away again.
      m_listCtrl.SetCellKind(row, column, kCellEdit);
      m_listCtrl.SetCellInputFilter(row, column, kFilterHex);
    }
    // Rows are matched to the main dialog's infos by image name; a row without an info keeps empty
    // address and size cells.
    const ImageInfo* info = FindImageInfo(m_listCtrl.GetItemText(row, kColumnName));
    if (!info) continue;
    const std::string address = Hex08(info->address);
    m_listCtrl.SetItemText(row, kColumnAddress, address);
    // The given address goes through the same check as a typed one, so a misaligned value shows
    // red.
    CheckAddressCell(row, address);
    if (info->addressFixed == 1) {
      m_listCtrl.SetCellKind(row, kColumnAddress, kCellNoEditor);
      m_listCtrl.SetCellColor(row, kColumnAddress, kOtaCellGrey, 1);
    }
    // Size 0xFFFFFFFF means editable and preset. The default is asked for by the row's generator
    // index, not by the row number, since skipped images leave gaps. A row exists only when there
    // is a generator, so the pointer is set here.
    if (info->size == 0xFFFFFFFF) {
      const uint32_t index = imageIndex[static_cast<size_t>(row)];
      m_listCtrl.SetItemText(row, kColumnSize, Hex08(m_pOTAGenOper->GetOTAImageDefaultSize(index)));
    } else {
      m_listCtrl.SetItemText(row, kColumnSize, Hex08(info->size));
      m_listCtrl.SetCellColor(row, kColumnSize, kOtaCellGrey, 1);
      m_listCtrl.SetCellKind(row, kColumnSize, kCellNoEditor);
    }
  }

  // With a generator, the DFU box and the header-size combo are hidden and SHA256 is checked; the
  // key.switch marker then decides between a key path and no check.
  if (m_pOTAGenOper) {
    ShowWindow(IDC_CHECK_OTA_AUTO_ENTER_DFU, false);
    // The box is unchecked after the settings load, so a stored DFU choice does not reach Confirm
    // while the box is hidden.
    SetCheck(IDC_CHECK_OTA_AUTO_ENTER_DFU, BST_UNCHECKED);
    ShowWindow(IDC_STATIC_HEADER_SIZE, false);
    ShowWindow(IDC_COMBO_OTA_SIZE, false);
    SetCheck(IDC_RADIO_OTA_CRC, BST_UNCHECKED);
    SetCheck(IDC_RADIO_OTA_SHA256, BST_CHECKED);
    // The hidden combo goes back to its first choice, which overrides the stored index.
    SetCurSel(IDC_COMBO_OTA_SIZE, 0);
    if (FindSwitchFile("dll/key.switch") != 0) {
      // Without the marker nothing is signed: no key to choose.
      ShowWindow(IDC_STATIC_RSA_KEY, false);
      ShowWindow(IDC_EDIT_RSA_KEY, false);
      // The key path from the settings is cleared, so Confirm gets an empty path and a hidden key
      // edit.
      SetWindowText(IDC_EDIT_RSA_KEY, "");
      ShowWindow(IDC_BUTTON_RSA_KEY_BROWSE, false);
    } else {
      // With it the header is signed and carries no check of its own.
      for (const int32_t id : {IDC_STATIC_CHECK, IDC_RADIO_OTA_CRC, IDC_RADIO_OTA_NO_CHECK, IDC_RADIO_OTA_SHA256})
        ShowWindow(id, false);
      SetCheck(IDC_RADIO_OTA_SHA256, BST_UNCHECKED);
      SetCheck(IDC_RADIO_OTA_NO_CHECK, BST_CHECKED);
    }
  }
}

// Only the image infos go here; rows and controls are rebuilt by the next OnInitDialog.
void COTAHeadrDlg::OnDestroy() { m_imageInfos.clear(); }

// A click outside the list commits any open cell editor before the focus leaves it.
void COTAHeadrDlg::OnLButtonDown() {
  m_listCtrl.CommitEdit();
  m_listCtrl.LoseFocus();
}

// When the main dialog added the same name twice, the first info wins.
const ImageInfo* COTAHeadrDlg::FindImageInfo(const std::string& name) const {
  for (const ImageInfo& info : m_imageInfos)
    if (info.name == name) return &info;
  return nullptr;
}

// Every cell write also sets the cell's colour, so a cell never keeps the colour of an earlier
// check.
void COTAHeadrDlg::SetCell(int32_t row, int32_t column, std::string text, uint32_t color) {
  m_listCtrl.SetItemText(row, column, std::move(text));
  m_listCtrl.SetCellColor(row, column, color, 1);
}

// --- cells -----------------------------------------------------------------

void COTAHeadrDlg::OnCellEdited(const EditListNotify& note) {
  // Only cell-change notices on the address and size columns are checked; every other notice and
  // column is ignored.
  if (note.code != kEditListCellChanged) return;
  const std::string text = m_listCtrl.GetItemText(note.row, note.column);
  if (note.column == kColumnAddress) CheckAddressCell(note.row, text);
  else if (note.column == kColumnSize) CheckSizeCell(note.row, text);
}

void COTAHeadrDlg::CheckAddressCell(int32_t row, const std::string& text) {
  if (text.empty()) {
    // The address the main dialog gave comes back, checked as typed and
    // keeping the colour of its check, so a bad one is still refused.
    if (const ImageInfo* info = FindImageInfo(m_listCtrl.GetItemText(row, kColumnName))) {
      const std::string restored = Hex08(info->address);
      // The recursion ends at once, because Hex08 never gives an empty text.
      CheckAddressCell(row, restored);
    } else {
      // Without an info there is nothing to restore, so the cell stays empty and black.
      SetCell(row, kColumnAddress, "", kOtaCellBlack);
    }
    return;
  }
  const std::string digits = WithoutHexPrefix(text);
  // More than eight digits cannot fit 32 bits, so the text is shown with 0x, red and unpadded.
  if (digits.size() > 8) {
    SetCell(row, kColumnAddress, "0x" + digits, kOtaCellRed);
    return;
  }
  // The digits are read as a signed number: "1800" is 6144, and 6144 % 4096 = 2048, so it shows
  // red, while "2000" passes.
  if (ReadCellNumber(digits) % static_cast<int32_t>(kAlignment) != 0) {
    SetCell(row, kColumnAddress, "0x" + digits, kOtaCellRed);
    return;
  }
  // An accepted address is zero-padded to eight digits: "3000" becomes "0x00003000".
  SetCell(row, kColumnAddress, "0x" + std::string(8 - digits.size(), '0') + digits, kOtaCellBlack);
}

void COTAHeadrDlg::CheckSizeCell(int32_t row, const std::string& text) {
  // An empty size keeps its text and colour; unlike an empty address, it is not restored.
  if (text.empty()) return;
  const std::string digits = WithoutHexPrefix(text);
  // Only alignment decides the colour, with no length limit or padding: "FFF" (4095) shows red and
  // "1000" (4096) shows black.
  const bool aligned = ReadCellNumber(digits) % static_cast<int32_t>(kAlignment) == 0;
  SetCell(row, kColumnSize, "0x" + digits, aligned ? kOtaCellBlack : kOtaCellRed);
}

// --- small handlers --------------------------------------------------------

void COTAHeadrDlg::OnBnClickedBrowse() {
  // The key path is cleared before the chooser opens, so a cancelled or empty choice leaves it
  // empty rather than as it was.
  SetWindowText(IDC_EDIT_RSA_KEY, "");
  FileChooser chooser;
  chooser.filter = kKeyFilter;
  const std::vector<std::string> chosen = host_.ui.ChooseFiles(chooser);
  if (!chosen.empty() && !chosen.front().empty()) SetWindowText(IDC_EDIT_RSA_KEY, chosen.front());
}

// Reading the fields and writing them back rewrites the text in clamped form, each field within 0
// to 255.
void COTAHeadrDlg::OnKillFocusVersion() { SetVersionFields(GetVersionFields()); }

void COTAHeadrDlg::OnBnClickedSingleBankOTA() {
  // Checking Single Bank OTA checks auto enter DFU, and unchecking it unchecks DFU.
  SetCheck(IDC_CHECK_OTA_AUTO_ENTER_DFU, GetCheck(IDC_CHECK_OTA_SINGLE_BANK_OTA));
}

void COTAHeadrDlg::OnBnClickedAutoEnterDFU() {
  // Unchecking DFU also clears Single Bank OTA; checking DFU leaves Single Bank OTA as it is.
  if (GetCheck(IDC_CHECK_OTA_AUTO_ENTER_DFU) != BST_CHECKED) SetCheck(IDC_CHECK_OTA_SINGLE_BANK_OTA, BST_UNCHECKED);
}

std::array<uint8_t, 4> COTAHeadrDlg::GetVersionFields() const {
  std::array<uint8_t, 4> fields{};
  const std::array<std::string, 4> texts = VersionFieldTexts();
  for (size_t i = 0; i < fields.size(); ++i) {
    // A field holds 0 to 255; more reads as 255, as the control clamps it.
    const int32_t value = ParseDecimalI32(texts[i]);
    fields[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
  return fields;
}

std::array<std::string, 4> COTAHeadrDlg::VersionFieldTexts() const {
  std::array<std::string, 4> texts;
  const std::string text = GetWindowText(IDC_IPADDRESS_OTA_VERSION);
  size_t start = 0;
  // Splits the text on dots into at most four parts. Missing fields stay empty and anything after
  // a fourth dot is dropped: "1.2" gives "1", "2", "", "".
  for (size_t i = 0; i < texts.size() && start <= text.size(); ++i) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    texts[i] = text.substr(start, end - start);
    start = end + 1;
  }
  return texts;
}

bool COTAHeadrDlg::IsVersionFieldText(std::string_view text) {
  // Accepts up to three decimal digits worth at most 255; the empty text passes as well.
  if (text.size() > 3) return false;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

bool COTAHeadrDlg::UserEditVersionField(int32_t field, std::string_view text) {
  if (field < 0 || field > 3 || !IsVersionFieldText(text)) return false;
  std::array<std::string, 4> texts = VersionFieldTexts();
  texts[static_cast<size_t>(field)] = text;
  // Rebuilds the whole version text with one field replaced and passes it through UserEdit as if
  // typed; it returns false when the field number or the text is refused.
  return UserEdit(IDC_IPADDRESS_OTA_VERSION, texts[0] + "." + texts[1] + "." + texts[2] + "." + texts[3]);
}

void COTAHeadrDlg::SetVersionFields(const std::array<uint8_t, 4>& fields) {
  SetWindowText(IDC_IPADDRESS_OTA_VERSION, std::to_string(fields[0]) + "." + std::to_string(fields[1]) + "." +
                                               std::to_string(fields[2]) + "." + std::to_string(fields[3]));
}

// --- settings --------------------------------------------------------------

void COTAHeadrDlg::LoadOTAHeaderSettings(const std::filesystem::path& iniPath) {
  // A PACK_RESET of "1" in the PackFile section skips the load and keeps the defaults set just
  // before.
  if (store_.Read(iniPath, "PackFile", "PACK_RESET", "0") == "1") return;
  auto read = [&](std::string_view key, std::string_view dflt) { return store_.Read(iniPath, kSection, key, dflt); };
  SetWindowText(IDC_EDIT_RSA_KEY, read("IDC_EDIT_RSA_KEY", ""));
  std::array<uint8_t, 4> version{};
  for (size_t i = 0; i < version.size(); ++i) {
    // A stored version keeps its low 8 bits.
    const std::string dflt = std::to_string(kVersionDefaults[i]);
    // A stored 257 gives 1, whereas a typed field clamps to 255.
    version[i] = static_cast<uint8_t>(static_cast<uint32_t>(ParseDecimalI32(read(kVersionKeys[i], dflt))) & 0xFF);
  }
  SetVersionFields(version);
  // The default index 3 picks "4096" from kHeaderSizeChoices.
  SetCurSel(IDC_COMBO_OTA_SIZE, ParseDecimalI32(read("IDC_COMBO_OTA_SIZE", "3")));
  SetCheck(IDC_CHECK_OTA_SINGLE_BANK_OTA,
           ParseDecimalI32(read("IDC_CHECK_OTA_SINGLE_BANK_OTA", "")) != 0 ? BST_CHECKED : BST_UNCHECKED);
  SetCheck(IDC_CHECK_OTA_AUTO_ENTER_DFU,
           ParseDecimalI32(read("IDC_CHECK_OTA_AUTO_ENTER_DFU", "")) != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void COTAHeadrDlg::SaveOTAHeaderSettings(const std::filesystem::path& iniPath) {
  // A failed write is traced and skipped; the remaining keys are still written and Confirm still
  // succeeds.
  auto write = [&](const std::string& key, const std::string& value) {
    if (!store_.Write(iniPath, kSection, key, value))
      TESSALY_TRACE("SaveOTAHeaderSettings: " + key + " not written\n");
  };
  write("IDC_EDIT_RSA_KEY", GetWindowText(IDC_EDIT_RSA_KEY));
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    // The keys are numbered by row, so they name rows of this bank's list rather than images.
    write("OTA_BIN_Addr" + std::to_string(row), m_listCtrl.GetItemText(row, kColumnAddress));
    write("OTA_BIN_SIZE" + std::to_string(row), m_listCtrl.GetItemText(row, kColumnSize));
  }
  const std::array<uint8_t, 4> version = GetVersionFields();
  for (size_t i = 0; i < version.size(); ++i) write(kVersionKeys[i], std::to_string(version[i]));
  write("IDC_COMBO_OTA_SIZE", std::to_string(GetCurSel(IDC_COMBO_OTA_SIZE)));
  write("IDC_CHECK_OTA_SINGLE_BANK_OTA", GetCheck(IDC_CHECK_OTA_SINGLE_BANK_OTA) == BST_CHECKED ? "1" : "0");
  write("IDC_CHECK_OTA_AUTO_ENTER_DFU", GetCheck(IDC_CHECK_OTA_AUTO_ENTER_DFU) == BST_CHECKED ? "1" : "0");
}

// --- Confirm ---------------------------------------------------------------

void COTAHeadrDlg::OnBnClickedOk() {
  // Does nothing without a generator, and ignores a second Confirm after the modal run has ended.
  if (!m_pOTAGenOper || ModalEnded()) return;
  // Enter while a cell editor is open: the typed text counts, as it would
  // once the editor had lost the focus.
  m_listCtrl.CommitEdit();

  // The colours carry the cell checks' verdicts to RunOtaConfirm along with each cell's text.
  std::vector<OtaRowCells> rows;
  for (int32_t row = 0; row < m_listCtrl.GetItemCount(); ++row) {
    rows.push_back(OtaRowCells{
        .name = m_listCtrl.GetItemText(row, kColumnName),
        .addressText = m_listCtrl.GetItemText(row, kColumnAddress),
        .sizeText = m_listCtrl.GetItemText(row, kColumnSize),
        .addressColour = m_listCtrl.GetCellColor(row, kColumnAddress, 1),
        .sizeColour = m_listCtrl.GetCellColor(row, kColumnSize, 1),
    });
  }
  OtaRunSettings settings;
  // CRC wins when it is checked; if neither CRC nor SHA256 is checked, the check is kOtaCheckNone.
  settings.checkType = GetCheck(IDC_RADIO_OTA_CRC) == BST_CHECKED      ? kOtaCheckCrc
                       : GetCheck(IDC_RADIO_OTA_SHA256) == BST_CHECKED ? kOtaCheckSha256
                                                                       : kOtaCheckNone;
  const ControlState* keyEdit = FindControl(IDC_EDIT_RSA_KEY);
  // A key control that cannot be found counts as hidden.
  settings.keyEditVisible = keyEdit && keyEdit->visible;
  settings.keyPath = GetWindowText(IDC_EDIT_RSA_KEY);
  settings.version = GetVersionFields();
  settings.singleBankOta = GetCheck(IDC_CHECK_OTA_SINGLE_BANK_OTA) == BST_CHECKED;
  settings.autoEnterDfu = GetCheck(IDC_CHECK_OTA_AUTO_ENTER_DFU) == BST_CHECKED;

  std::error_code ec;
  // Header files go into the working folder; when that folder cannot be read, the run fails with
  // the system's message and the generator is never called.
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  OtaConfirmResult result;
  if (ec) {
    result.message = "Generate OTA Header file failed.\n" + ec.message();
  } else {
    result = RunOtaConfirm(*m_pOTAGenOper, m_nChipCode, m_nBank, settings, rows, folder);
  }
  // The name is kept once the file was named, even when writing it failed.
  if (!result.headerPath.empty()) m_strOTAHeaderFilePath = result.headerPath;
  // A failed run shows its message and keeps the window open for another try; the settings are
  // saved only on success.
  if (!result.ok()) {
    host_.ui.ShowMessage(result.message, kAppName, MsgIcon::None, MsgButtons::Ok);
    return;
  }
  SaveOTAHeaderSettings(kSettingsPath);
  EndDialog(IDOK);
}

}  // namespace tessaly
