// The light markup of the launcher's labels (portable logic): bold, italic,
// underline, colours, line and paragraph breaks, and links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kMarkupDefaultColor = 0xFFFFFFFFu;  // keep the context's colour
constexpr uint32_t kMarkupLinkColor = 0xFFFFFFFEu;     // the label's link colour

struct MarkupRun {
  enum Break { kNone, kLine, kParagraph };
  Break breakBefore = kNone;  // a <br> or <p> came before this run
  bool spaceBefore = false;   // white space came before this run
  std::wstring text;
  bool bold = false, italic = false, underline = false;
  uint32_t color = kMarkupDefaultColor;  // COLORREF, or one of the marks above
  int linkValue = -1;                    // -1: no link
};

// Splits `text` into runs. A run ends at "<" and, outside a link, at white
// space; a link's text up to the next tag is one run and its own target.
// Breaks at the very end are returned as a run with empty text.
std::vector<MarkupRun> ParseMarkup(const std::wstring& text);

// COLORREF of a colour name (case-insensitive prefix of `text`), Black when
// unknown.
uint32_t MarkupColorByName(const std::wstring& text);
