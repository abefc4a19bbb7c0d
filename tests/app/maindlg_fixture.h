#pragma once
// The main dialog under test: a scripted host, settings in files of a fresh
// temporary working folder, the job output captured, and an executable
// folder of the test's own (for dll/key.switch).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/qvxmptessalydlg.h"
#include "app/settingsstore.h"
#include "operators/packoperfactory.h"
#include "platform/exedir.h"
#include "platform/files.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"
#include "tests/support/testpackoper.h"

namespace tessaly::test {

// An OTA header dialog whose generator lists the images the test names:
// per bank, {image name, offset of its address in a header file}.
class FakeOtaHeaderDialog : public OtaHeaderDialog {
 public:
  void CreateOTAGenOper(int32_t chipCode) override { createdFor = chipCode; }
  void SetImageHeaderSize(int32_t size) override { headerSizes.push_back(size); }
  void SetOTABank(int32_t bank, int32_t flashBelow16MB) override { banks.emplace_back(bank, flashBelow16MB); }
  void AddImageInfo(ImageInfo info) override { infos.push_back(std::move(info)); }
  int32_t DoModal() override {
    ++modalRuns;
    return IDCANCEL;
  }
  std::string GetOTAHeaderFilePath() const override { return {}; }
  int32_t GetOTAImageNameAndOffset(int32_t index, int32_t bank, std::string& name, int32_t& offset) override {
    const auto& list = entries[bank == 0 ? 0 : 1];
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
      name.clear();
      offset = 0;
      return -2;
    }
    name = list[static_cast<size_t>(index)].first;
    offset = list[static_cast<size_t>(index)].second;
    return 0;
  }

  std::vector<std::pair<std::string, int32_t>> entries[2];
  std::vector<int32_t> headerSizes;
  int32_t createdFor = 0;
  std::vector<std::pair<int32_t, int32_t>> banks;  // {bank, flashBelow16MB} of each SetOTABank
  std::vector<ImageInfo> infos;                    // every AddImageInfo, in order
  int32_t modalRuns = 0;
};

class MainDialogTest : public ::testing::Test {
 protected:
  MainDialogTest() : oldCwd_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir.path() / "work");
    std::filesystem::create_directories(dir.path() / "exe" / "dll");
    std::filesystem::current_path(dir.path() / "work");
    SetExecutableDirForTesting(dir.path() / "exe");
  }
  ~MainDialogTest() override {
    dlg.reset();
    SetExecutableDirForTesting({});
    std::filesystem::current_path(oldCwd_);
  }

  using Factory = std::function<std::unique_ptr<CBasePackOper>(int32_t)>;

  // A dialog for the chip code; `factory` replaces the operator factory.
  CQVXMPTessalyDlg& Make(int32_t chip = 0x6093C, Factory factory = {}, bool job = false) {
    MainDialogEnv env{host, job ? static_cast<SettingsStore&>(memory) : files,
                      [this](std::string_view text) { output += text; }, std::move(factory)};
    ota = nullptr;
    if (otaStandIn) env.createOtaHeaderDialog = [] { return std::make_unique<NoOtaHeaderDialog>(); };
    if (withFakeOta) {
      env.createOtaHeaderDialog = [this] {
        auto made = std::make_unique<FakeOtaHeaderDialog>();
        made->entries[0] = otaEntries[0];
        made->entries[1] = otaEntries[1];
        ota = made.get();
        return made;
      };
    }
    dlg = std::make_unique<CQVXMPTessalyDlg>(std::move(env));
    dlg->m_nChipCode = chip;
    dlg->m_bCmdJob = job ? 1 : 0;
    return *dlg;
  }
  // A dialog over the given test layout for chip 0x6093C.
  CQVXMPTessalyDlg& MakeWith(std::function<std::unique_ptr<TestPackOper>()> make) {
    return Make(0x6093C, [make](int32_t) -> std::unique_ptr<CBasePackOper> { return make(); });
  }

  std::filesystem::path work() const { return dir.path() / "work"; }
  std::filesystem::path settingsFile() const { return work() / "PackSetting.ini"; }
  void WriteSettings(const std::string& text) const { dir.WriteText("work/PackSetting.ini", text); }
  std::string SettingsText() const {
    const auto bytes = ReadWholeFile(settingsFile());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
  }
  std::vector<std::string> Column(int32_t column) const {
    std::vector<std::string> out;
    for (int32_t r = 0; r < dlg->m_listCtrl.GetItemCount(); ++r) out.push_back(dlg->m_listCtrl.GetItemText(r, column));
    return out;
  }
  int32_t RowOf(const std::string& type) const {
    for (int32_t r = 0; r < dlg->m_listCtrl.GetItemCount(); ++r)
      if (dlg->m_listCtrl.GetItemText(r, 0) == type) return r;
    return -1;
  }
  uint32_t TextColor(int32_t row, int32_t column) const { return dlg->m_listCtrl.GetCellColor(row, column, 1); }
  uint32_t BackColor(int32_t row, int32_t column) const { return dlg->m_listCtrl.GetCellColor(row, column, 2); }
  std::string Cell(int32_t row, int32_t column) const { return dlg->m_listCtrl.GetItemText(row, column); }
  bool Visible(int32_t id) const { return dlg->FindControl(id)->visible; }
  bool Enabled(int32_t id) const { return dlg->FindControl(id)->enabled; }

  TempDir dir;
  FakeHost fake;
  Host host = fake.host();
  FileSettingsStore files;
  MemorySettingsStore memory;
  std::string output;
  bool withFakeOta = false;  // Make() gives the dialog a FakeOtaHeaderDialog
  bool otaStandIn = false;   // Make() gives the dialog an OTA header dialog without generator
  std::vector<std::pair<std::string, int32_t>> otaEntries[2];
  FakeOtaHeaderDialog* ota = nullptr;
  std::unique_ptr<CQVXMPTessalyDlg> dlg;

 private:
  std::filesystem::path oldCwd_;
};

}  // namespace tessaly::test
