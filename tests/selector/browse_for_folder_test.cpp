// BrowseForFolder driven for real: a second thread finds the dialog by its title and cancels it or accepts a
// folder typed into it. Without an X server the test run selects Wine's null window driver first, which creates
// real windows that nobody sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "VantoSelector_h.h"
#include "selector_test_support.h"

namespace vanto::selector::test {
namespace {

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer);

struct BrowseOutcome {
  HRESULT hr = E_UNEXPECTED;
  std::wstring path;
  std::wstring error;
};

// The dialog's file-name box.
constexpr int kFileNameEdit = 1152;

// Runs BrowseForFolder; the test thread types `typed` into the file-name box (when given) and sends `command`.
BrowseOutcome browse(const wchar_t* title, WPARAM command, const std::wstring& typed = {}) {
  BrowseOutcome outcome;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    struct Done {
      std::atomic<bool>& d;
      ~Done() { d = true; }
    } markDone{done};
    ComApartment apartment;
    ISelector* s = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CSelector, nullptr, CLSCTX_INPROC_SERVER, IID_ISelector,
                                reinterpret_cast<void**>(&s))))
      return;
    SetErrorInfo(0, nullptr);
    Bstr description(title), path;
    outcome.hr = s->BrowseForFolder(description.get(), path.put());
    outcome.path = path.get() ? path.str() : L"<null>";
    outcome.error = takeErrorDescription();
    s->Release();
  });
  HWND dialog = nullptr;
  for (int i = 0; i < 300 && !dialog && !done; ++i) {
    Sleep(100);
    dialog = FindWindowW(nullptr, title);
  }
  if (!dialog && done) {
    caller.join();
    ADD_FAILURE() << "BrowseForFolder returned without a dialog: " << std::hex << outcome.hr;
    return outcome;
  }
  if (!dialog) {
    ADD_FAILURE() << "the dialog did not appear";
    std::fflush(stdout);
    ExitProcess(1);  // the caller thread is stuck in the dialog; nothing else would end it
  }
  Sleep(300);  // let the dialog finish filling its folder view
  if (!typed.empty()) SetDlgItemTextW(dialog, kFileNameEdit, typed.c_str());
  PostMessageW(dialog, WM_COMMAND, command, 0);
  for (int i = 0; i < 100 && !done; ++i) Sleep(100);
  if (!done) {
    ADD_FAILURE() << "the dialog did not close";
    std::fflush(stdout);
    ExitProcess(1);
  }
  caller.join();
  return outcome;
}

TEST(BrowseForFolder, CancelGivesEFailWithoutErrorInformation) {
  BrowseOutcome o = browse(L"Vanto folder test (cancel)", IDCANCEL);
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(narrow(o.path), "<null>");
  EXPECT_EQ(narrow(o.error), "<none>");
}

TEST(BrowseForFolder, AcceptingAFolderGivesItsPath) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"vanto_pick_folder";
  CreateDirectoryW(folder.c_str(), nullptr);
  BrowseOutcome o = browse(L"Vanto folder test (pick)", IDOK, folder);
  RemoveDirectoryW(folder.c_str());
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(narrow(o.path), narrow(folder));
  EXPECT_EQ(narrow(o.error), "<none>");
}

}  // namespace
}  // namespace vanto::selector::test
