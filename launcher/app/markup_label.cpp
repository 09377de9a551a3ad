/*
 * Turns an existing control into a markup label by replacing its window procedure and attaching a
 * heap-allocated state as a window property. Painting parses the window text into runs and draws
 * them; a drawing pass also records the link rectangles and targets if they are not known yet.
 * Mouse messages are tested against those records, so links respond only after a paint. A click
 * goes to the parent first, and the label opens the target itself if the parent leaves the result
 * at 0. WM_DESTROY restores the former procedure and frees the state.
 */
#include "markup_label.h"

#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_state.h"
#include "markup_parser.h"

namespace {

const wchar_t kStateProperty[] = L"MarkupLabelState";
constexpr int kMaxLinks = 16;

// A recorded link. rect is in the label's client coordinates; target is a global atom that this
// entry owns until ForgetLinks deletes it.
struct Link {
  RECT rect;
  ATOM target;
  int value;
  bool visited;
};

struct LabelState {
  WNDPROC previous = nullptr;
  Link links[kMaxLinks] = {};
  int linkCount = 0;
  // False makes the next drawing pass, but not a measuring one, record the links afresh.
  bool linksKnown = false;
  LRESULT notifyFormat = NFR_UNICODE;
  // CLR_INVALID here means the text colour already set in the device context.
  COLORREF text = CLR_INVALID;
  COLORREF background = CLR_INVALID;
  // COLORREF keeps blue in the high byte, so 0xFF0000 is blue, not red.
  COLORREF link = 0xFF0000;
  COLORREF visited = 0x800080;
};

LabelState* StateOf(HWND hwnd) { return static_cast<LabelState*>(GetPropW(hwnd, kStateProperty)); }

// Global atoms are not freed when the process ends, so each one added for a link has to be deleted
// here. Visited marks are lost together with the entries.
void ForgetLinks(LabelState* s) {
  for (int i = 0; i < s->linkCount; ++i)
    if (s->links[i].target) GlobalDeleteAtom(s->links[i].target);
  s->linkCount = 0;
  s->linksKnown = false;
}

// Makes variants of a base font on demand, one slot for each mix of the three flags: bold with
// underline is 1 | 4, slot 5. The destructor deletes the variants but not the base, so no variant
// may still be selected into a device context by then.
struct FontCache {
  HFONT base;
  HFONT fonts[8] = {};
  HFONT Get(bool bold, bool italic, bool underline) {
    int key = (bold ? 1 : 0) | (italic ? 2 : 0) | (underline ? 4 : 0);
    if (!fonts[key]) {
      LOGFONTW lf = {};
      GetObjectW(base ? base : GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
      lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = italic;
      lf.lfUnderline = underline;
      fonts[key] = CreateFontIndirectW(&lf);
    }
    return fonts[key];
  }
  ~FontCache() {
    for (HFONT f : fonts)
      if (f) DeleteObject(f);
  }
};

// Draws (or measures) the runs; returns the height of the lines before the
// last. Links are registered on the first full paint only.
int DrawMarkupText(RECT* rect, HDC dc, LabelState* s, const std::wstring& text, UINT flags) {
  // Restoring this state at the end brings back the caller's colours and also deselects the cached
  // fonts before FontCache deletes them.
  int saved = SaveDC(dc);
  const bool measure = (flags & kMarkupMeasure) != 0;
  const bool wrap = (flags & kMarkupWrap) != 0;
  const bool singleLine = (flags & kMarkupSingleLine) != 0;
  RECT area = rect ? *rect : RECT{0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
  LONG available = std::max<LONG>(area.right - area.left, 0);
  FontCache fonts{static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT))};
  SIZE probe = {};
  // One height, taken from the caller's font, spaces all lines, whatever style their runs have.
  GetTextExtentPoint32W(dc, L"\u00CAy", 2, &probe);
  const LONG lineHeight = probe.cy;
  if (s->background == CLR_INVALID) {
    SetBkMode(dc, TRANSPARENT);
  } else {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, s->background);
  }
  // Read before the loop, which changes the text colour of the device context run by run.
  const COLORREF baseColor = s->text != CLR_INVALID ? s->text : GetTextColor(dc);

  LONG x = area.left, y = area.top, widest = 0;
  bool previousUnderlined = false;
  int linkIndex = 0;
  // A measuring pass must not register links: for centred or right-aligned text its positions are
  // not the final ones.
  bool registering = !s->linksKnown && !measure;
  if (registering) ForgetLinks(s);
  for (const MarkupRun& run : ParseMarkup(text)) {
    if (run.breakBefore != MarkupRun::kNone && !singleLine) {
      x = area.left;
      // A paragraph adds half a line of space: a line height of 16 moves y by 24, a plain break by
      // 16.
      y += run.breakBefore == MarkupRun::kParagraph ? lineHeight * 3 / 2 : lineHeight;
      previousUnderlined = false;
    }
    if (run.text.empty()) continue;
    SelectObject(dc, fonts.Get(run.bold, run.italic, run.underline));
    SIZE blank = {}, size = {};
    GetTextExtentPoint32W(dc, L" ", 1, &blank);
    GetTextExtentPoint32W(dc, run.text.c_str(), static_cast<int>(run.text.size()), &size);
    // Runs are not split. One that is wider than the area raises the limit for itself and for the
    // lines after it.
    if (size.cx > available) available = size.cx;
    // The blank before a run is dropped at the left edge, so wrapped lines start flush.
    LONG start = x + (run.spaceBefore && x > area.left ? blank.cx : 0);
    // Example with left 0, available 100, x 80, a blank of 4 and a run 30 wide: start is 84 and
    // the end 114 is past 100. With wrapping the run moves to x 0 on the next line; without it the
    // limit grows to 114.
    if (start + size.cx > area.left + available) {
      if (wrap && x > area.left) {
        x = area.left;
        y += lineHeight;
        start = x;
        previousUnderlined = false;
      } else if (!wrap) {
        available = start + size.cx - area.left;
      }
    }
    COLORREF color = run.color == kMarkupDefaultColor ? baseColor : static_cast<COLORREF>(run.color);
    if (run.linkValue >= 0) {
      // Counts links beyond kMaxLinks too. Those are still drawn in the link colour but get no
      // entry, so they cannot be clicked.
      int index = linkIndex++;
      if (registering && s->linkCount < kMaxLinks) {
        Link& link = s->links[s->linkCount++];
        link.rect = {start, y, start + size.cx, y + lineHeight};
        // The run's visible text is the target. An atom name holds at most 255 characters, so a
        // longer one is cut.
        link.target = GlobalAddAtomW(run.text.substr(0, 255).c_str());
        link.value = run.linkValue;
        link.visited = false;
      }
      bool visited = index < s->linkCount && s->links[index].visited;
      color = visited ? s->visited : s->link;
    } else if (run.color == kMarkupLinkColor) {
      color = s->link;
    }
    if (!measure) {
      SetTextColor(dc, color);
      // Draws the blank between two underlined runs with the underlined font, so that the line
      // beneath them has no gap.
      if (run.underline && previousUnderlined && run.spaceBefore) TextOutW(dc, x, y, L" ", 1);
      TextOutW(dc, start, y, run.text.c_str(), static_cast<int>(run.text.size()));
    }
    x = start + size.cx;
    widest = std::max(widest, x);
    previousUnderlined = run.underline;
  }
  RestoreDC(dc, saved);
  // right receives the largest x reached, not a width, so the caller has to subtract its own left
  // edge.
  if (measure && rect) {
    rect->right = widest;
    rect->bottom = y + lineHeight;
  }
  if (registering) s->linksKnown = true;
  return y - area.top;
}

std::wstring WindowText(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, &text[0], length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// The static style picks the layout: SS_SIMPLE ignores breaks, SS_LEFTNOWORDWRAP honours breaks
// but does not wrap, and other styles wrap. Centred or right-aligned text is moved as one block,
// and its lines stay flush left within that block.
void Paint(HWND hwnd, HDC dc, LabelState* s) {
  RECT client = {};
  GetClientRect(hwnd, &client);
  std::wstring text = WindowText(hwnd);
  // DrawMarkupText derives its fonts from the one selected in the device context, so the control's
  // font has to go in first.
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  LONG style = GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK;
  UINT flags = kMarkupWrap;
  if (style == SS_SIMPLE) flags = kMarkupSingleLine;
  else if (style == SS_LEFTNOWORDWRAP) flags = 0;
  if (style == SS_CENTER || style == SS_RIGHT) {
    RECT measured = client;
    DrawMarkupText(&measured, dc, s, text, flags | kMarkupMeasure);
    LONG width = measured.right - client.left;
    // In a client area 200 wide, a text 80 wide starts at 120 when right-aligned and at 60 when
    // centred.
    client.left = style == SS_RIGHT ? client.right - width : (client.right - width) / 2;
    ForgetLinks(s);
  }
  DrawMarkupText(&client, dc, s, text, flags);
  SelectObject(dc, oldFont);
}

// Returns a 0-based index, or -1, also while no links are recorded. PtInRect leaves out the right
// and bottom edges, so links that merely touch do not both match.
int LinkAt(LabelState* s, POINT p) {
  for (int i = 0; i < s->linkCount; ++i)
    if (PtInRect(&s->links[i].rect, p)) return i;
  return -1;
}

// Transparent: the parent erases this area, so a changed text leaves no old
// pixels. Its drawing is shifted to the parent's coordinates and clipped to
// this control. Returns the parent's answer (0: nothing erased).
LRESULT EraseWithParentBackground(HWND hwnd, HDC dc) {
  HWND parent = GetParent(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  POINT origin = {0, 0};
  MapWindowPoints(hwnd, parent, &origin, 1);
  int saved = SaveDC(dc);
  // The clip rectangle is in the label's coordinates, so it must be set before the origin moves.
  IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
  // For a label at (30, 50) in its parent, what the parent draws at (30, 50) now lands on the
  // label's (0, 0).
  OffsetWindowOrgEx(dc, origin.x, origin.y, nullptr);
  LRESULT erased = parent ? SendMessageW(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) : 0;
  RestoreDC(dc, saved);
  return erased;
}

// Tells the parent that link `index` was clicked, its target in the parent's
// notification format; returns the parent's answer (the notification's result).
int NotifyLinkClicked(HWND hwnd, const LabelState* s, int index, const wchar_t* target) {
  // Lives only for the duration of the synchronous SendMessageW below, so the parent must copy the
  // target if it wants to keep it.
  char ansi[512] = {};
  NMMARKUPLINK note = {};
  note.hdr.hwndFrom = hwnd;
  note.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  note.hdr.code = kMarkupLinkClicked;
  if (s->notifyFormat == NFR_ANSI) {
    WideCharToMultiByte(CP_ACP, 0, target, -1, ansi, sizeof ansi, nullptr, nullptr);
    note.target = ansi;
  } else {
    note.target = target;
  }
  note.linkNumber = index + 1;
  note.linkValue = s->links[index].value;
  note.result = 0;
  SendMessageW(GetParent(hwnd), WM_NOTIFY, note.hdr.idFrom, reinterpret_cast<LPARAM>(&note));
  return note.result;
}

// A click on link `index`: the parent hears of it first; unless it handled
// the link (or closed the label), the label opens the target itself. A link
// handled or opened shows as visited.
void FollowLink(HWND hwnd, LabelState* s, int index) {
  Link& link = s->links[index];
  // Copied out of the atom before the parent is told, because a text change in its handler would
  // delete the atom.
  wchar_t target[256] = {};
  GlobalGetAtomNameW(link.target, target, 256);
  int result = NotifyLinkClicked(hwnd, s, index, target);
  if (!IsWindow(hwnd) || StateOf(hwnd) != s) return;  // the parent closed us
  // An answer other than 0 or 1 neither opens the target nor marks the link. ShellExecuteW signals
  // success with a value above 32.
  if (result == 0) {
    SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
    if (reinterpret_cast<INT_PTR>(ShellExecuteW(hwnd, L"open", target, nullptr, nullptr, SW_SHOW)) > 32)
      link.visited = true;
  } else if (result == 1) {
    link.visited = true;
  }
  if (link.visited) InvalidateRect(hwnd, &link.rect, TRUE);
}

LRESULT CALLBACK MarkupLabelWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LabelState* s = StateOf(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_DESTROY: {
      // The former procedure handles the message while the state still exists. The property is
      // removed before the delete, so StateOf cannot return a freed pointer.
      WNDPROC previous = s->previous;
      LRESULT result = CallWindowProcW(previous, hwnd, msg, wParam, lParam);
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      RemovePropW(hwnd, kStateProperty);
      ForgetLinks(s);
      delete s;
      return result;
    }
    case WM_SETTEXT: {
      LRESULT result = CallWindowProcW(s->previous, hwnd, msg, wParam, lParam);
      // The recorded rectangles and targets belong to the old text.
      ForgetLinks(s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return result;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc, s);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(hwnd, reinterpret_cast<HDC>(wParam), s);
      return 0;
    case WM_ERASEBKGND: {
      if (s->background != CLR_INVALID) break;
      LRESULT erased = EraseWithParentBackground(hwnd, reinterpret_cast<HDC>(wParam));
      if (erased) return erased;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    case WM_SETCURSOR: {
      // WM_SETCURSOR carries no mouse position, so it is queried.
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(hwnd, &p);
      SetCursor(LoadCursorW(nullptr, LinkAt(s, p) >= 0 ? IDC_HAND : IDC_ARROW));
      return TRUE;
    }
    case WM_NCHITTEST:
      // A plain static control without SS_NOTIFY answers HTTRANSPARENT, which would send the
      // clicks to the parent instead.
      return HTCLIENT;
    case WM_NOTIFYFORMAT:
      if (lParam == NF_REQUERY) {
        s->notifyFormat = SendMessageW(GetParent(hwnd), WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(hwnd), NF_QUERY);
        return s->notifyFormat;
      }
      return NFR_UNICODE;
    case WM_LBUTTONDOWN: {
      // The casts keep the sign of the 16-bit coordinates.
      POINT p = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      int index = LinkAt(s, p);
      if (index < 0) break;
      // The parent may destroy the label during this call, so s must not be used afterwards.
      FollowLink(hwnd, s, index);
      return 0;
    }
    case WM_UPDATEUISTATE:
      // Kept from the former procedure, which would draw the raw markup if it repainted on this
      // message.
      return 0;
    case kMarkupQuery:
      return kMarkupMagic;
    case kMarkupSetLinkColors:
      s->link = static_cast<COLORREF>(wParam);
      s->visited = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case kMarkupSetTextColor:
      s->text = static_cast<COLORREF>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case kMarkupSetBackground:
      s->background = static_cast<COLORREF>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default:
      break;
  }
  return CallWindowProcW(s->previous, hwnd, msg, wParam, lParam);
}

}  // namespace

bool AttachMarkupLabel(HWND control) {
  // A second attach would store MarkupLabelWndProc as its own predecessor and recurse without end.
  if (!IsWindow(control) || StateOf(control)) return false;
  auto* s = new LabelState();
  s->text = g_textColor;
  // Set before the procedure is swapped, because MarkupLabelWndProc finds its state through this
  // property.
  if (!SetPropW(control, kStateProperty, s)) {
    delete s;
    return false;
  }
  s->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MarkupLabelWndProc)));
  s->notifyFormat = SendMessageW(GetParent(control), WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(control), NF_QUERY);
  // Anything but NFR_ANSI, including 0 when no one answers, counts as Unicode.
  if (s->notifyFormat != NFR_ANSI) s->notifyFormat = NFR_UNICODE;
  InvalidateRect(control, nullptr, TRUE);
  return true;
}

// Also false between a text change and the next paint; rect is then left unwritten.
bool GetMarkupLinkRect(HWND label, int index, RECT* rect) {
  LabelState* s = StateOf(label);
  if (!s || !s->linksKnown || index < 0 || index >= s->linkCount) return false;
  *rect = s->links[index].rect;
  return true;
}
