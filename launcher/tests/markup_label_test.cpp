// The markup label as a control under Wine: links registered by painting,
// a click reaching the parent as a notification.
#include "markup_label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_resource_ids.h"

namespace {

// A copy of what one notification carried. The target is stored as a string of its own, so it can
// be checked after the message has been handled.
struct Seen {
  UINT_PTR id;
  UINT code;
  std::wstring target;
  int number, value;
};
std::vector<Seen> g_seen;
// Handed back to the label in the notification's result field.
int g_answer = 1;

// Records link clicks in g_seen for the tests to inspect. Other notifications and messages return
// FALSE, which leaves them to the dialog manager.
INT_PTR CALLBACK ParentProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_NOTIFY) {
    auto* note = reinterpret_cast<NMMARKUPLINK*>(lParam);
    if (note->hdr.code == kMarkupLinkClicked) {
      g_seen.push_back({note->hdr.idFrom, note->hdr.code, static_cast<const wchar_t*>(note->target),
                        note->linkNumber, note->linkValue});
      note->result = g_answer;
      return TRUE;
    }
  }
  return FALSE;
}

// Each test gets a new dialog with the support link turned into a markup label, and an empty
// g_seen, so the counts start from zero.
class MarkupLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    m_dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_OS_NOT_SUPPORTED), nullptr,
                                  ParentProc, 0);
    ASSERT_NE(m_dialog, nullptr);
    m_label = GetDlgItem(m_dialog, IDC_SUPPORT_LINK);
    ASSERT_TRUE(AttachMarkupLabel(m_label));
    ShowWindow(m_dialog, SW_SHOW);
  }
  void TearDown() override { DestroyWindow(m_dialog); }
  // UpdateWindow paints at once instead of waiting for a message loop, which these tests do not
  // run. Link rectangles are registered by painting, so this must come before a link is looked up
  // or clicked.
  void Repaint() {
    InvalidateRect(m_label, nullptr, TRUE);
    UpdateWindow(m_label);
  }
  // Takes a zero-based index and clicks the middle of that link's rectangle: edges at 10 and 50
  // give x = 30. The rectangle and the mouse message both use the label's client coordinates.
  void ClickLink(int index) {
    RECT r = {};
    ASSERT_TRUE(GetMarkupLinkRect(m_label, index, &r));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(m_label, WM_LBUTTONDOWN, MK_LBUTTON, at);
  }
  HWND m_dialog = nullptr;
  HWND m_label = nullptr;
};

TEST_F(MarkupLabelTest, ClickOnTheSupportLinkReachesTheParent) {
  Repaint();
  EXPECT_EQ(SendMessageW(m_label, kMarkupQuery, 0, 0), kMarkupMagic);
  ClickLink(0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].id, static_cast<UINT_PTR>(IDC_SUPPORT_LINK));
  EXPECT_EQ(g_seen[0].target, L"Online Help & Support");
  // The number is the link's position counted from 1, while the value comes from the tag; here
  // both happen to be 1.
  EXPECT_EQ(g_seen[0].number, 1);
  EXPECT_EQ(g_seen[0].value, 1);
  RECT none;
  EXPECT_FALSE(GetMarkupLinkRect(m_label, 1, &none));
  // A click beside the link sends nothing.
  SendMessageW(m_label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(1000, 1000));
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(MarkupLabelTest, SeventeenthLinkIsDrawnButNotClickable) {
  std::wstring text;
  for (int i = 1; i <= 17; ++i) text += L"<link=" + std::to_wstring(i) + L">L" + std::to_wstring(i) + L"</link> ";
  // Enlarged so that there is room for seventeen links; the position and the stacking order stay
  // as they were.
  SetWindowPos(m_label, nullptr, 0, 0, 600, 200, SWP_NOMOVE | SWP_NOZORDER);
  SetWindowTextW(m_label, text.c_str());
  Repaint();
  RECT r;
  // Indexes start at 0, so 15 is the sixteenth link, the last one registered, with value 16 and
  // text "L16". Index 16 is the seventeenth, which has no rectangle.
  EXPECT_TRUE(GetMarkupLinkRect(m_label, 15, &r));
  EXPECT_FALSE(GetMarkupLinkRect(m_label, 16, &r));
  ClickLink(15);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].value, 16);
  EXPECT_EQ(g_seen[0].target, L"L16");
}

TEST_F(MarkupLabelTest, RightAlignedLinkIsHitWhereItIsDrawn) {
  // The alignment is one value within the SS_TYPEMASK bits and not a flag of its own, so the old
  // type is cleared before SS_RIGHT is set.
  SetWindowLongW(m_label, GWL_STYLE, (GetWindowLongW(m_label, GWL_STYLE) & ~SS_TYPEMASK) | SS_RIGHT);
  SetWindowTextW(m_label, L"<link=5>Help</link>");
  Repaint();
  RECT r = {}, client = {};
  ASSERT_TRUE(GetMarkupLinkRect(m_label, 0, &r));
  GetClientRect(m_label, &client);
  EXPECT_EQ(r.right, client.right);  // shifted to the right edge
  // Shows that the rectangle was moved and not merely stretched to the right edge.
  EXPECT_GT(r.left, client.left);
  ClickLink(0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].value, 5);
}

// What the label shows: its client area's pixels as drawn on the screen.
std::vector<DWORD> LabelPixels(HWND label) {
  RECT r;
  GetClientRect(label, &r);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = r.right;
  // A negative height makes the bitmap top-down, so the first pixel in memory is the top left one.
  info.bmiHeader.biHeight = -r.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = GetDC(label);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, r.right, r.bottom, screen, 0, 0, SRCCOPY);
  // GDI may batch its drawing, so the copy has to be completed before the bits are read directly.
  GdiFlush();
  // At 32 bits a pixel is one DWORD and rows have no padding, so width times height covers the
  // image. The copy is made before DeleteObject, which frees the bits.
  std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + r.right * r.bottom);
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  ReleaseDC(label, screen);
  return pixels;
}

// The transparent label has its parent erase its area: a shorter text
// after a longer one leaves none of the longer one's pixels behind.
TEST_F(MarkupLabelTest, ShorterTextLeavesNoPixelsOfTheLongerOne) {
  // The pixels are read from the screen, so a window lying over the dialog would end up in the
  // comparison.
  SetWindowPos(m_dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowTextW(m_label, L"<b>A much longer text that fills the label</b>");
  UpdateWindow(m_label);
  std::vector<DWORD> longText = LabelPixels(m_label);
  SetWindowTextW(m_label, L"<link=1>Short</link>");
  // Repaint is not used here: its InvalidateRect asks for the background to be erased and would
  // hide leftovers that the text change itself failed to clear.
  UpdateWindow(m_label);
  std::vector<DWORD> afterLong = LabelPixels(m_label);

  // The same short text drawn on a fresh dialog.
  HWND fresh = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_OS_NOT_SUPPORTED), nullptr,
                                  ParentProc, 0);
  ASSERT_NE(fresh, nullptr);
  HWND freshLabel = GetDlgItem(fresh, IDC_SUPPORT_LINK);
  ASSERT_TRUE(AttachMarkupLabel(freshLabel));
  SetWindowTextW(freshLabel, L"<link=1>Short</link>");
  // The first dialog is hidden so that it cannot cover the fresh one while its pixels are read.
  ShowWindow(m_dialog, SW_HIDE);
  ShowWindow(fresh, SW_SHOW);
  SetWindowPos(fresh, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  UpdateWindow(fresh);
  std::vector<DWORD> reference = LabelPixels(freshLabel);
  DestroyWindow(fresh);

  ASSERT_EQ(afterLong.size(), reference.size());
  EXPECT_NE(longText, reference);  // the long text did draw where the short one does not
  size_t differing = 0;
  // The top byte of a 32-bit pixel holds no colour and may differ, so only the lower 24 bits are
  // compared.
  for (size_t i = 0; i < reference.size(); ++i) differing += (afterLong[i] & 0xFFFFFF) != (reference[i] & 0xFFFFFF);
  EXPECT_EQ(differing, 0u);
}

}  // namespace
