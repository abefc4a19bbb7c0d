#include "app/ictypeselectdlg.h"

#include <dlfcn.h>

#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "app/chipnames.h"
#include "platform/exedir.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

// The lists of the combo box, by the code ShowSelection returned.
constexpr std::string_view kList6093A[] = {"ZVQ6093A"};
constexpr std::string_view kList6093C[] = {
    "ZVQ6093C/ZVQ6083C", "ZVQ6093D", "ZVQ6093E", "ZVQ6013F", "ZVQ6093G_VA",
    "ZVQ6093G_VB", "ZVQ6083H", "ZVQ6012KPE", "ZVQ6012RDM", "ZVQ6013LSX"};
// Every generation from the first; this list does not offer ZVQ6083H.
constexpr std::string_view kListAll[] = {
    "ZVQ6093A", "ZVQ6093C/ZVQ6083C", "ZVQ6093D", "ZVQ6093E", "ZVQ6013F",
    "ZVQ6093G_VA", "ZVQ6093G_VB", "ZVQ6012KPE", "ZVQ6012RDM", "ZVQ6013LSX"};

std::string DlErrorText() {
  const char* text = dlerror();
  return text ? text : "";
}

}  // namespace

CICTypeSelectDlg::CICTypeSelectDlg() {
  AddControl(IDOK, ControlKind::PushButton, "Confirm");
  AddControl(IDCANCEL, ControlKind::PushButton, "Cancel");
  AddControl(IDC_COMBO_IC_TYPE, ControlKind::ComboBox);
  AddControl(IDC_STATIC, ControlKind::Static, "IC TYPE");
  AddControl(IDC_PICTURE_IC_TYPE, ControlKind::Static);
  AddControl(IDC_STATIC_LOGO, ControlKind::Static);
  OnCommand(IDOK, BN_CLICKED, [this] { OnConfirm(); });
  OnCommand(IDCANCEL, BN_CLICKED, [this] { EndDialog(IDCANCEL); });
}

int32_t CICTypeSelectDlg::ChipNameToCode(std::string_view name) { return PartNumberToChipCode(name); }

int32_t CICTypeSelectDlg::QueryShowSelection() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(ExecutableDir(), ec);
  if (ec) folder = ExecutableDir();
  // The folder as the trace names it: with its trailing separator.
  const std::string folderText = (folder / "").string();
  const std::filesystem::path library = folder / "dll" / "libMarrowby.so";

  dlerror();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    TESSALY_TRACE(folderText + ":Load dll failed (" + DlErrorText() + ")\n");
    return kDefaultSelection;
  }
  // The handle is kept for the life of the process on purpose: the library
  // is asked again each time the dialog opens and is never unloaded.
  dlerror();
  void* symbol = dlsym(handle, "ShowSelection");
  if (symbol == nullptr) {
    TESSALY_TRACE("Load ShowSelection failed (" + DlErrorText() + ")\n");
    return kDefaultSelection;
  }
  auto* showSelection = reinterpret_cast<int32_t (*)()>(symbol);
  return showSelection();
}

void CICTypeSelectDlg::OnInitDialog() {
  // A window is made anew at each run, so the list starts empty each time.
  ResetContent(IDC_COMBO_IC_TYPE);
  const int32_t selection = QueryShowSelection();

  std::span<const std::string_view> list;
  if (selection == 0x6093A) {
    list = kList6093A;
  } else if (selection == 0x6093C) {
    list = kList6093C;
  } else if (selection == -1) {
    list = kListAll;
  }
  for (std::string_view name : list) AddString(IDC_COMBO_IC_TYPE, std::string(name));
  SetCurSel(IDC_COMBO_IC_TYPE, 0);  // selects nothing when the list is empty
}

void CICTypeSelectDlg::OnConfirm() {
  m_icType = ChipNameToCode(GetWindowText(IDC_COMBO_IC_TYPE));
  EndDialog(IDOK);
}

}  // namespace tessaly
