// A static control that draws its window text as light markup (see
// markup_parser.h) with clickable links reported to the parent.
#pragma once

#include <windows.h>

// Link notification: WM_NOTIFY with code kMarkupLinkClicked to the parent.
constexpr UINT kMarkupLinkClicked = 1;
struct NMMARKUPLINK {
  NMHDR hdr;           // the label, its control id, code 1
  const void* target;  // UTF-16, or an ANSI copy for an ANSI parent
  int linkNumber;      // 1-based index of the link
  int linkValue;       // the value after "link="
  int result;          // 0 when sent: the label opens the target; 1: the parent handled it
};

// Private messages.
constexpr UINT kMarkupQuery = 0x82BD;          // answers kMarkupMagic
constexpr UINT kMarkupSetLinkColors = 0x82BE;  // link colour, visited-link colour
constexpr UINT kMarkupSetTextColor = 0x82BF;
constexpr UINT kMarkupSetBackground = 0x82C0;  // CLR_INVALID: transparent
constexpr LRESULT kMarkupMagic = 0x4D544850;

// Flags of DrawMarkupText.
constexpr UINT kMarkupWrap = 0x10;
constexpr UINT kMarkupSingleLine = 0x20;
constexpr UINT kMarkupMeasure = 0x400;
constexpr UINT kMarkupCentre = 0x1;
constexpr UINT kMarkupRight = 0x2;

bool AttachMarkupLabel(HWND control);
// Where link `index` (0-based) of the last full paint lies; false when no such
// clickable link exists.
bool GetMarkupLinkRect(HWND label, int index, RECT* rect);
