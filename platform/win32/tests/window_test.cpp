/*
 * Exercises the dialog and subclassing classes of the framework with real windows made from a
 * dialog template. CTestDialog and CTestEdit record what their message maps hand them, and the
 * tests send messages and then compare those records, the results and the window handles. Messages
 * reach the edit control either directly or reflected by the dialog, so both classes take part in
 * the subclassing test.
 */
#include "win32fw/window.h"

#include <gtest/gtest.h>

#include "window_test_ids.h"

namespace {

constexpr UINT kAskValue = WM_APP + 1;
constexpr UINT kEndWith = WM_APP + 2;

// The edit's WM_COMMAND matches neither command id in this map, so it gets as far as the
// reflection entry, which sends it back to the control.
class CTestDialog : public fw::Dialog {
 public:
  FW_BEGIN_MSG_MAP(CTestDialog)
    FW_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    FW_MESSAGE_HANDLER(kAskValue, OnAskValue)
    FW_MESSAGE_HANDLER(kEndWith, OnEndWith)
    FW_COMMAND_ID_HANDLER(IDC_TEST_BUTTON, OnButton)
    FW_COMMAND_ID_HANDLER(IDOK, OnOk)
    FW_REFLECT_NOTIFICATIONS()
  FW_END_MSG_MAP()

  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    m_initialised = true;
    // Posted rather than called, so the dialog ends from its message loop after initialisation has
    // returned. The 7 travels as wParam to OnEndWith, then to EndDialog, and comes out as the
    // result of DoModal.
    if (m_endAtOnce) PostMessageW(m_hWnd, kEndWith, 7, 0);
    return TRUE;
  }
  LRESULT OnAskValue(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    if (wParam == 0) {
      handled = FALSE;  // goes on to the default handling: result 0
      // With handled set to FALSE this value must be dropped; the modeless test expects 0, so a 99
      // there would show that the refusal was ignored.
      return 99;
    }
    return 1234;
  }
  LRESULT OnEndWith(UINT, WPARAM wParam, LPARAM, BOOL&) {
    EndDialog(static_cast<INT_PTR>(wParam));
    return 0;
  }
  LRESULT OnButton(WORD code, WORD id, HWND control, BOOL&) {
    ++m_buttonPresses;
    m_lastCode = code;
    m_lastId = id;
    m_lastControl = control;
    return 0;
  }
  LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
    EndDialog(IDOK);
    return 0;
  }
  void OnFinalMessage(HWND) override { m_finalMessages++; }

  bool m_endAtOnce = false;
  bool m_initialised = false;
  int m_buttonPresses = 0;
  // BN_CLICKED is 0, so the code starts at 0xFFFF to make a handler that never stored it visible.
  WORD m_lastCode = 0xFFFF, m_lastId = 0;
  HWND m_lastControl = nullptr;
  int m_finalMessages = 0;
};

// An edit control with one message of its own; everything else goes on.
class CTestEdit : public fw::SubclassedWindow {
 public:
  FW_BEGIN_MSG_MAP(CTestEdit)
    FW_MESSAGE_HANDLER(kAskValue, OnAskValue)
    FW_MESSAGE_HANDLER(fw::kReflectBase + WM_COMMAND, OnReflectedCommand)
  FW_END_MSG_MAP()
  LRESULT OnAskValue(UINT, WPARAM, LPARAM, BOOL&) { return 42; }
  // The notification code is in the high word of wParam, as in the WM_COMMAND that was reflected.
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
    m_reflectedCodes.push_back(HIWORD(wParam));
    return 1;
  }
  void OnFinalMessage(HWND) override { ++m_finalMessages; }
  std::vector<WORD> m_reflectedCodes;
  int m_finalMessages = 0;
};

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

TEST(Win32FwDialog, ModalDialogReturnsItsEndCode) {
  CTestDialog dialog;
  dialog.m_endAtOnce = true;
  EXPECT_EQ(dialog.DoModal(Module(), IDD_TEST_DIALOG, nullptr), 7);
  EXPECT_TRUE(dialog.m_initialised);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  // Exactly one final message is expected per window lifetime, and the handle must be cleared by
  // then.
  EXPECT_EQ(dialog.m_finalMessages, 1);
}

TEST(Win32FwDialog, MissingTemplateGivesMinusOne) {
  CTestDialog dialog;
  // No template has the id 4242, so the dialog is never made and WM_INITDIALOG never arrives.
  EXPECT_EQ(dialog.DoModal(Module(), 4242, nullptr), -1);
  EXPECT_FALSE(dialog.m_initialised);
}

TEST(Win32FwDialog, ModelessDialogAnswersThroughItsMessageMap) {
  CTestDialog dialog;
  HWND hwnd = dialog.Create(Module(), IDD_TEST_DIALOG, nullptr);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dialog.m_hWnd, hwnd);
  EXPECT_EQ(SendMessageW(hwnd, kAskValue, 1, 0), 1234);
  EXPECT_EQ(SendMessageW(hwnd, kAskValue, 0, 0), 0);  // handler declined

  HWND button = GetDlgItem(hwnd, IDC_TEST_BUTTON);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDC_TEST_BUTTON, BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
  EXPECT_EQ(dialog.m_buttonPresses, 1);
  EXPECT_EQ(dialog.m_lastCode, BN_CLICKED);
  EXPECT_EQ(dialog.m_lastId, IDC_TEST_BUTTON);
  EXPECT_EQ(dialog.m_lastControl, button);

  EXPECT_TRUE(dialog.DestroyWindow());
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  EXPECT_EQ(dialog.m_finalMessages, 1);
}

TEST(Win32FwSubclass, SubclassedControlTakesItsMessagesAndPassesTheRestOn) {
  CTestDialog dialog;
  HWND hwnd = dialog.Create(Module(), IDD_TEST_DIALOG, nullptr);
  ASSERT_NE(hwnd, nullptr);
  HWND editWindow = GetDlgItem(hwnd, IDC_TEST_EDIT);
  CTestEdit edit;
  ASSERT_TRUE(edit.SubclassWindow(editWindow));
  CTestEdit second;
  EXPECT_FALSE(second.SubclassWindow(editWindow));  // one subclass per window

  EXPECT_EQ(SendMessageW(editWindow, kAskValue, 0, 0), 42);
  SetWindowTextW(editWindow, L"hello");
  wchar_t text[16] = {};
  GetWindowTextW(editWindow, text, 16);
  EXPECT_STREQ(text, L"hello");

  // The dialog reflects the control's notifications back to it.
  edit.m_reflectedCodes.clear();
  // Sent by hand so that exactly one notification follows the clear; setting the text above may
  // already have caused some.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDC_TEST_EDIT, EN_CHANGE),
               reinterpret_cast<LPARAM>(editWindow));
  ASSERT_EQ(edit.m_reflectedCodes.size(), 1u);
  EXPECT_EQ(edit.m_reflectedCodes[0], EN_CHANGE);

  EXPECT_EQ(edit.UnsubclassWindow(), editWindow);
  // The edit's own window procedure does not know kAskValue and gives 0, which shows that the map
  // is out of the chain.
  EXPECT_EQ(SendMessageW(editWindow, kAskValue, 0, 0), 0);
  // Attached again so that destruction is seen by a live subclass. The count of 1 below also shows
  // that unsubclassing sent no final message.
  ASSERT_TRUE(edit.SubclassWindow(editWindow));
  dialog.DestroyWindow();  // the control goes with its dialog
  EXPECT_EQ(edit.m_hWnd, nullptr);
  EXPECT_EQ(edit.m_finalMessages, 1);
}

}  // namespace
