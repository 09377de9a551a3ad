/*
 * Draws combo box items in fixed colours and switches to another font when the current one does
 * not cover an item's script. OnDrawItem fetches the item's text, asks PickFontForText for a font,
 * paints background and text, and then restores the device context. PickFontForText compares code
 * pages through the MLang font-link service and keeps the current font when that service fails.
 * SetComboItemHeight is separate and measures one line of text to size the list items.
 */
#include "theme_combo_box.h"

#include <mlang.h>
#include <objbase.h>

#include <string>

#include "win32fw/com_ptr.h"

namespace {
// {275C23E2-3747-11D0-9FEA-00AA003F8646}
const CLSID kClsidMultiLanguage = {0x275C23E2, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};
// {DCCFC162-2B38-11D2-B7EC-00C04F8F5D9A}
const IID kIidMLangFontLink2 = {0xDCCFC162, 0x2B38, 0x11D2, {0xB7, 0xEC, 0x00, 0xC0, 0x4F, 0x8F, 0x5D, 0x9A}};

// Directional marks (the language list wraps names in them) have no glyph
// and belong to no code page; left in, they empty the code-page set of the
// part they end, and a name in another script would keep the dialog's font.
bool IsDirectionalMark(wchar_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E);
}
}  // namespace

HFONT PickFontForText(HDC dc, int length, const wchar_t* text) {
  HFONT current = static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT));
  fw::ComPtr<IMLangFontLink2> fontLink;
  // Needs COM on the calling thread, which LauncherMain initialises before the user interface
  // runs.
  if (FAILED(CoCreateInstance(kClsidMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, kIidMLangFontLink2,
                              reinterpret_cast<void**>(&fontLink))) || !fontLink)
    return current;
  DWORD fontCodePages = 0;
  if (FAILED(fontLink->GetFontCodePages(dc, current, &fontCodePages))) return current;
  std::wstring shown;
  for (int i = 0; text && i < length; ++i)
    if (!IsDirectionalMark(text[i])) shown.push_back(text[i]);
  const long count = static_cast<long>(shown.size());
  long done = 0;
  while (done < count) {
    DWORD partCodePages = 0;
    long partLength = 0;
    // Each call covers a leading run of characters that share code pages. A run length of 0 would
    // repeat the same position for ever, so it ends the search.
    if (FAILED(fontLink->GetStrCodePages(shown.c_str() + done, count - done, fontCodePages, &partCodePages,
                                         &partLength)) || partLength <= 0)
      return current;
    // One uncovered run decides for the whole text: font pages 0x1 and run pages 0x4 have no
    // common bit. A run with no code pages says nothing and is passed over. The result is a stock
    // font, so callers must not delete it.
    if (partCodePages && !(partCodePages & fontCodePages))
      return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    done += partLength;
  }
  return current;
}

void SetComboItemHeight(HWND combo) {
  HDC dc = GetDC(combo);
  if (!dc) return;
  RECT r = {0, 0, 0, 0};
  DrawTextW(dc, L"\u00C4g", 2, &r, DT_SINGLELINE | DT_CALCRECT);
  ReleaseDC(combo, dc);
  // Index 0 addresses the list items, not the selection field. A text 13 pixels high gives items
  // of 17.
  SendMessageW(combo, CB_SETITEMHEIGHT, 0, (r.bottom - r.top) + 4);
}

LRESULT CThemeComboBox::OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
  if (!item || item->CtlType != ODT_COMBOBOX) {
    handled = FALSE;
    return 0;
  }
  // Item -1 (an empty list's edit part) has no text; read the length first
  // so that a long item cannot overrun the buffer.
  std::wstring text;
  if (item->itemID != static_cast<UINT>(-1)) {
    LRESULT length = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
    if (length > 0) {
      // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes, hence one more
      // character.
      text.assign(static_cast<size_t>(length) + 1, L'\0');
      LRESULT got = SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID,
                                 reinterpret_cast<LPARAM>(&text[0]));
      text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
  }
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  COLORREF background = selected ? m_selectedBackground : m_background;
  COLORREF foreground = selected ? m_selectedText : m_text;
  COLORREF oldColor = SetTextColor(item->hDC, foreground);
  int oldMode = SetBkMode(item->hDC, TRANSPARENT);
  // The font is chosen before SelectObject runs, while the context still holds the one to be
  // judged.
  HGDIOBJ oldFont = SelectObject(item->hDC, PickFontForText(item->hDC, static_cast<int>(text.size()), text.c_str()));
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(item->hDC, &item->rcItem, brush);
  RECT r = item->rcItem;
  r.left += 2;
  if (!text.empty())
    DrawTextW(item->hDC, text.c_str(), static_cast<int>(text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  // The context belongs to the sender of the message and must go back with its old colour, mode
  // and font.
  SetTextColor(item->hDC, oldColor);
  SetBkMode(item->hDC, oldMode);
  SelectObject(item->hDC, oldFont);
  DeleteObject(brush);
  return TRUE;
}
