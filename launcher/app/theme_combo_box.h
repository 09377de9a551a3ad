// Owner-drawn combo box in fixed colours, with a font that can show each
// item's script. Subclasses a dialog's combo box and draws on the reflected
// WM_DRAWITEM.
#pragma once

#include <windows.h>

#include "win32fw/window.h"

class CThemeComboBox : public fw::SubclassedWindow {
 public:
  FW_BEGIN_MSG_MAP(CThemeComboBox)
    FW_MESSAGE_HANDLER(fw::kReflectBase + WM_DRAWITEM, OnDrawItem)
  FW_END_MSG_MAP()

  void SetColors(COLORREF text, COLORREF background, COLORREF selectedText,
                 COLORREF selectedBackground) {
    m_text = text;
    m_background = background;
    m_selectedText = selectedText;
    m_selectedBackground = selectedBackground;
  }

 private:
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled);

  COLORREF m_text = 0x737373;
  COLORREF m_background = 0xFFFFFF;
  COLORREF m_selectedText = 0x737373;
  COLORREF m_selectedBackground = 0xD2D2D2;
};

// Item height: the text "Äg" as one line plus 4 pixels.
void SetComboItemHeight(HWND combo);
// The font to draw `text` with: the one selected in `dc` when it covers the
// text's code pages, else the default GUI font.
HFONT PickFontForText(HDC dc, int length, const wchar_t* text);
