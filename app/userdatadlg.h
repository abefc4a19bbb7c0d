#pragma once
// The user-data dialog: extra data files placed in the chip's flash, one row
// per file with its path, flash address and size. It fills in sizes and free
// addresses, checks every address, refuses overlapping files and keeps the
// rows in section [FileSelect] of the settings file.
//
// The main dialog owns one object for its whole life and opens it three ways:
// modally from its "User Data" button; hidden (CreateHidden .. DestroyWindow)
// when packing, where a command-line job first hands over its own user data;
// and hidden when a mega pack is unpacked, to store the unpacked files as the
// rows. Every opening reloads the rows from the settings and ends with the
// empty row the list keeps for new input, which the steps that walk "every
// row but the last" leave out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogmodel.h"
#include "app/editlistctrl.h"
#include "app/settingsstore.h"
#include "core/packconfig.h"
#include "platform/host.h"
#include "platform/inputfile.h"

namespace tessaly {

// One row as the main dialog receives it.
struct UserDataItem {
  std::string path;
  std::string address;        // "0x" and the address in lower-case hex without leading zeros
  uint32_t addressValue = 0;  // the address cell's value
  uint32_t size = 0;          // the size cell's value: the file's length
};

class CUserDataDlg : public CDialogModel {
 public:
  // Dialog template 145.
  static constexpr int32_t IDD = 145;
  static constexpr int32_t IDC_LIST_USERDATA = 1094;
  static constexpr int32_t IDC_BUTTON_BROWSE = 1095;
  static constexpr int32_t IDC_BUTTON_REMOVE_ALL = 1096;
  static constexpr int32_t IDC_BUTTON_REMOVE = 1097;
  // List columns.
  static constexpr int32_t kColumnPath = 1;
  static constexpr int32_t kColumnAddress = 2;
  static constexpr int32_t kColumnSize = 3;

  static constexpr const char* kSettingsPath = kPackSettingsFile;
  static constexpr const char* kSection = "FileSelect";

  // `isJob` reports whether the main dialog runs a command-line job: then
  // messages are job-log lines instead of boxes. Both `host` and `store`
  // must outlive the dialog.
  CUserDataDlg(Host& host, SettingsStore& store, std::function<bool()> isJob);
  CUserDataDlg(Host& host, SettingsStore& store, bool isJob)
      : CUserDataDlg(host, store, std::function<bool()>([isJob] { return isJob; })) {}

  // --- what the main dialog calls ---
  // flash base; first free address = the larger of flashBase and start.
  void SetAddressRange(uint32_t flashBase, uint32_t start, uint32_t end);
  // The largest user-data file the flash can take; a larger one is refused
  // from its size alone. A row's size cell holds 32 bits whatever the limit.
  void SetFileSizeLimit(InputLimit limit) { m_sizeLimit = std::move(limit); }
  // The limit files are held to: the one set, within what a cell can hold.
  InputLimit FileSizeLimit() const;
  // Replaces the rows by the job's user-data files, checked as if typed, and
  // stores them in the settings.
  void SetUserDataFromJob(const PackConfig& job);
  // The rows; empty (after a message) when a row is refused.
  std::vector<UserDataItem> GetUserDataList();
  // Opens the dialog's window hidden (its initialisation runs) and closes it.
  void CreateHidden();
  void DestroyWindow();
  bool IsCreated() const { return created_; }

  // --- the steps, public for the views and tests ---
  void NextFreeUserDataAddress();
  void CheckUserDataAddress(int32_t row, const std::string& text);
  void UpdateUserDataSize(int32_t row, const std::string& path);
  // (start, start + size) of every row but the last, sorted.
  std::vector<std::pair<uint64_t, uint64_t>> GetSortedUserDataRanges() const;
  void LoadUserDataSettings(const std::filesystem::path& settingsPath);
  void SaveUserDataSettings(const std::filesystem::path& settingsPath);

  uint32_t FlashBase() const { return m_flashBase; }
  uint32_t FirstFreeAddress() const { return m_firstFreeAddress; }
  uint32_t FlashEnd() const { return m_flashEnd; }
  // May lie past 0xFFFFFFFF; such an address is refused.
  uint64_t NextFreeAddress() const { return m_nextFreeAddress; }
  bool CommandLineMode() const { return isJob_ && isJob_(); }
  HostUi& ui() { return host_.ui; }

  // The rows; the views draw it.
  CEditListCtrl m_listCtrl{IDC_LIST_USERDATA};
  std::filesystem::path m_strSettingPath{kSettingsPath};

 protected:
  void OnInitDialog() override;

 private:
  void OnBrowse();
  void OnRemove();
  void OnRemoveAll();
  void OnConfirm();
  void OnCellChanged(const EditListNotify& note);
  // Whether a browsed or typed path may become a row's file: one the
  // settings file cannot keep is refused with a message that says why.
  bool AcceptPath(const std::string& path);
  // A job-log line in a command-line job, a box otherwise.
  void Report(const std::string& jobLine, const std::string& boxText);
  // The cell's text and colour; a red cell keeps `cause` (why it is
  // refused, with the value), a black one none.
  void SetCell(int32_t row, int32_t column, std::string text, bool red, std::string cause = {});

  Host& host_;
  SettingsStore& store_;
  std::function<bool()> isJob_;
  uint32_t m_flashBase = 0;
  uint32_t m_firstFreeAddress = 0;
  uint64_t m_nextFreeAddress = 0;
  uint32_t m_flashEnd = 0;
  InputLimit m_sizeLimit;
  bool created_ = false;
};

}  // namespace tessaly
