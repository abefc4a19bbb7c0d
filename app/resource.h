#pragma once
// Resource ids of the dialogs: templates, controls, menu commands, strings and
// pictures. The code and the stored settings name controls by these numbers.
#include <cstdint>

namespace tessaly {

// --- templates ---
inline constexpr int32_t IDD_MPTESSALY_DIALOG = 102;
inline constexpr int32_t IDD_ICTYPE_SELECT = 103;
inline constexpr int32_t IDD_SHOW_FLASH = 104;
inline constexpr int32_t IDD_OTA_HEADER = 105;
inline constexpr int32_t IDD_USER_DATA = 145;

// --- strings ---
inline constexpr int32_t IDS_ABOUTBOX = 101;

// --- icon and pictures ---
inline constexpr int32_t IDR_MAINFRAME = 128;
inline constexpr int32_t IDB_LOGO_OTHER = 137;

// --- controls of the main dialog (template 102) ---
inline constexpr int32_t IDC_MFCBUTTON_RESET_TOOL = 1054;   // "Reset Tessaly"
inline constexpr int32_t IDC_STATIC_LOGO = 1055;            // chip logo picture area
inline constexpr int32_t IDC_BUTTON_BROWSE = 1071;          // "Browse"
inline constexpr int32_t IDC_BUTTON_PACK = 1097;            // "Confirm"
inline constexpr int32_t IDC_EDIT_LOG = 1200;               // log pane
inline constexpr int32_t IDC_EDIT_PACKET_SAVED_PATH = 1042; // output folder
inline constexpr int32_t IDC_BUTTON_SAVE_PATH = 1072;       // ". . ."
inline constexpr int32_t IDC_LIST_FILES = 1045;             // image rows
inline constexpr int32_t IDC_BUTTON_ADD_ROW = 1073;         // "Add"
inline constexpr int32_t IDC_BUTTON_REMOVE_ROW = 1065;      // "Remove"
inline constexpr int32_t IDC_BUTTON_SHOW_DETAIL = 1066;     // "Show Detail"
inline constexpr int32_t IDC_BUTTON_UNPACK = 1098;          // "UnPack"
inline constexpr int32_t IDC_COMBO_FLASH_SIZE = 1063;       // "Flash Size"
inline constexpr int32_t IDC_CHECK_PACK_SAVE_PATH = 1069;   // "Save Path"
inline constexpr int32_t IDC_SPLIT_GEN_OTA = 1083;          // "Gen OTA Bank0" / "Gen OTA Bank1"
inline constexpr int32_t IDC_BUTTON_REMOVE_ALL = 1067;      // "Remove All"
inline constexpr int32_t IDC_MFCBUTTONPACK_LOAD_LAYOUT = 1088;  // "Load Layout"
inline constexpr int32_t IDC_RADIO_PACK_FOR_MP = 1089;      // "ForMP"
inline constexpr int32_t IDC_RADIO_PACK_FOR_OTA = 1090;     // "ForOTA"
inline constexpr int32_t IDC_RADIO_PACK_FOR_CFU = 1091;     // "ForCFU"
inline constexpr int32_t IDC_CHECK_PACK_RAW = 1093;         // "RAW Data"
inline constexpr int32_t IDC_CHECK_PACK_COMPRESS = 1094;    // "Compress Data"
inline constexpr int32_t IDC_CHECK_PACK_SAVE_NAME = 1070;   // "File Name"
inline constexpr int32_t IDC_EDIT_PACKET_SAVED_NAME = 1043; // packet file name
inline constexpr int32_t IDC_CHECK_USER_DATA = 1074;        // "User Data" check box
inline constexpr int32_t IDC_BUTTON_USER_DATA = 1068;       // "User Data" button
inline constexpr int32_t IDC_EDIT_HEX = 1044;               // hex-only edit, never shown
inline constexpr int32_t IDC_CHECK_MERGE_OTA_BANK = 1104;   // "Merge OTA Bank Mode", never shown

// The pack-mode radio buttons form one group.
inline constexpr int32_t kPackModeRadioGroup = 1;

// --- menu 140 of the split button ---
inline constexpr int32_t IDR_MENU_BANK_SELECT = 140;
inline constexpr int32_t ID_BANK_SELECT_BANK0 = 32771;  // "Bank 0"
inline constexpr int32_t ID_BANK_SELECT_BANK1 = 32772;  // "Bank 1"

// System menu command of the About box.
inline constexpr int32_t IDM_ABOUTBOX = 16;

}  // namespace tessaly
