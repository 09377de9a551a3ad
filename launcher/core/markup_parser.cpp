/*
 * Turns text with simple tags into a flat list of runs, each holding a piece of text with its
 * font, its colour and the break or space before it. ParseMarkup walks the text once: a tag goes
 * to ApplyTag, which changes the current style or the pending break, and the text between tags
 * becomes runs that copy the style as it stands. Breaks and white space are only noted, then
 * attached to the next run. Unknown tags change nothing and do not appear in the output.
 */
#include "markup_parser.h"

#include <cwctype>

namespace {

struct NamedColor {
  const wchar_t* name;
  uint32_t color;
};
// The values are COLORREFs (0x00bbggrr), so Red is 0x0000FF and Blue 0xFF0000. No name is the
// start of another, which the prefix search in MarkupColorByName relies on; otherwise the order of
// the rows would matter.
const NamedColor kColors[] = {
    {L"Black", 0x000000}, {L"Maroon", 0x000080}, {L"Lime", 0x008000},  {L"Olive", 0x008080},
    {L"Navy", 0x800000},  {L"Purple", 0x800080}, {L"Teal", 0x808000},  {L"Gray", 0x808080},
    {L"Silver", 0xC0C0C0}, {L"Red", 0x0000FF},   {L"Green", 0x00FF00}, {L"Yellow", 0x00FFFF},
    {L"Blue", 0xFF0000},  {L"Fuchsia", 0xFF00FF}, {L"Aqua", 0xFFFF00}, {L"White", 0xFFFFFF},
};

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= text.size() || std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  return true;
}

bool EqualsNoCase(const std::wstring& text, const wchar_t* word) {
  return StartsWithNoCase(text, word) && text.size() == std::char_traits<wchar_t>::length(word);
}

// rrggbb as COLORREF (0x00bbggrr); false when not six hex digits.
bool ParseHexColor(const std::wstring& text, uint32_t* color) {
  // Only the first six characters are read; whatever follows them is ignored.
  if (text.size() < 6) return false;
  uint32_t rgb = 0;
  for (size_t i = 0; i < 6; ++i) {
    wchar_t c = text[i];
    uint32_t digit;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return false;
    // Earlier digits move up four bits each time: "FF8000" builds 0xFF8000, and swapping red and
    // blue below makes it 0x0080FF.
    rgb = rgb << 4 | digit;
  }
  *color = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  return true;
}

bool ParseDecimal(const std::wstring& text, int* value) {
  if (text.empty()) return false;
  long long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + (c - L'0');
    // Tested after each digit, so `v` itself cannot overflow: 2147483647 passes, 2147483648 is
    // refused.
    if (v > 0x7FFFFFFF) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

struct State {
  bool bold = false, italic = false, underline = false;
  uint32_t color = kMarkupDefaultColor;
  uint32_t colorStack[8] = {};
  int colorDepth = 0;
  // A pending link: its value and the font and colour to restore.
  bool linkPending = false;
  // Stays set after the link's run is made, so that the closing tag still knows there is a style
  // to restore.
  bool inLink = false;
  // -1 means no link, as 0 is the value of a link without a number.
  int linkValue = -1;
  bool savedBold = false, savedItalic = false, savedUnderline = false;
  uint32_t savedColor = kMarkupDefaultColor;
};

void PushColor(State& s, uint32_t color) {
  if (s.colorDepth < 8) s.colorStack[s.colorDepth++] = s.color;  // further pushes are not remembered
  s.color = color;
}

void PopColor(State& s) {
  // A closing tag without a remembered colour leaves the current one as it is.
  if (s.colorDepth > 0) s.color = s.colorStack[--s.colorDepth];
}

void ApplyTag(State& s, const std::wstring& body, MarkupRun::Break* pendingBreak) {
  bool closing = !body.empty() && body[0] == L'/';
  std::wstring tag = closing ? body.substr(1) : body;
  if (StartsWithNoCase(tag, L"#")) {
    uint32_t color;
    if (closing) PopColor(s);
    else if (ParseHexColor(tag.substr(1), &color)) PushColor(s, color);
  } else if (StartsWithNoCase(tag, L"color")) {
    if (closing) {
      PopColor(s);
      return;
    }
    std::wstring param = tag.substr(5);
    uint32_t color;
    if (!param.empty() && param[0] == L'=') PushColor(s, MarkupColorByName(param.substr(1)));
    else if (ParseHexColor(param, &color)) PushColor(s, color);
  } else if (StartsWithNoCase(tag, L"link")) {
    if (closing) {
      if (s.inLink || s.linkPending) {
        s.bold = s.savedBold;
        s.italic = s.savedItalic;
        s.underline = s.savedUnderline;
        s.color = s.savedColor;
      }
      s.inLink = s.linkPending = false;
      s.linkValue = -1;
      return;
    }
    std::wstring param = tag.substr(4);
    int value = 0;
    if (!param.empty() && param[0] == L'=' && ParseDecimal(param.substr(1), &value)) s.linkValue = value;
    else s.linkValue = 0;  // not a number: a link without a value of its own
    // The style must be saved before the link's own look replaces it; the closing tag puts these
    // values back.
    s.savedBold = s.bold;
    s.savedItalic = s.italic;
    s.savedUnderline = s.underline;
    s.savedColor = s.color;
    s.bold = s.italic = false;
    s.underline = true;
    s.color = kMarkupLinkColor;
    s.linkPending = true;
    s.inLink = true;
  } else if (EqualsNoCase(tag, L"br")) {
    // Only one break can be pending: with no text in between, a later break tag replaces an
    // earlier one.
    if (!closing) *pendingBreak = MarkupRun::kLine;
  } else if (EqualsNoCase(tag, L"p")) {
    if (!closing) *pendingBreak = MarkupRun::kParagraph;
  } else if (EqualsNoCase(tag, L"b")) {
    s.bold = !closing;
  } else if (EqualsNoCase(tag, L"i")) {
    s.italic = !closing;
  } else if (EqualsNoCase(tag, L"u")) {
    s.underline = !closing;
  }
}

}  // namespace

uint32_t MarkupColorByName(const std::wstring& text) {
  for (const NamedColor& c : kColors)
    if (StartsWithNoCase(text, c.name)) return c.color;
  return 0x000000;
}

std::vector<MarkupRun> ParseMarkup(const std::wstring& text) {
  std::vector<MarkupRun> runs;
  State s;
  MarkupRun::Break pendingBreak = MarkupRun::kNone;
  bool space = false;
  size_t i = 0;
  while (i < text.size()) {
    wchar_t c = text[i];
    if (c == L'<') {
      size_t end = text.find(L'>', i + 1);
      // Without a closing bracket the opening one is ordinary text and falls through to the run
      // below.
      if (end != std::wstring::npos) {
        ApplyTag(s, text.substr(i + 1, end - i - 1), &pendingBreak);
        i = end + 1;
        continue;
      }
    }
    // Any stretch of white space shrinks to one flag on the next run. While a link waits for its
    // text, white space belongs to that text instead, so the link stays one run.
    if (!s.linkPending && std::iswspace(c)) {
      space = true;
      ++i;
      continue;
    }
    // A run: up to the next tag, and outside a link up to white space.
    size_t start = i;
    // The first character is taken untested: it may be an opening bracket that starts no tag, and
    // stepping over it keeps the loop moving.
    ++i;
    while (i < text.size() && text[i] != L'<' && (s.linkPending || !std::iswspace(text[i]))) ++i;
    MarkupRun run;
    run.breakBefore = pendingBreak;
    run.spaceBefore = space;
    run.text = text.substr(start, i - start);
    run.bold = s.bold;
    run.italic = s.italic;
    run.underline = s.underline;
    run.color = s.color;
    run.linkValue = s.linkPending ? s.linkValue : -1;
    runs.push_back(run);
    pendingBreak = MarkupRun::kNone;
    space = false;
    // Only the text up to the next tag is the link.
    s.linkPending = false;
  }
  // A break at the very end has no text to carry it, so a run of its own does. White space at the
  // end is dropped.
  if (pendingBreak != MarkupRun::kNone) {
    MarkupRun run;
    run.breakBefore = pendingBreak;
    runs.push_back(run);
  }
  return runs;
}
