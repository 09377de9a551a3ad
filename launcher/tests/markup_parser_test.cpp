/*
 * Feeds markup strings to ParseMarkup and compares the runs it returns, each a piece of text with
 * its font, colour, link value and the space or break before it. Most cases go through ExpectRuns,
 * which takes a table of expected runs; the colour stack test reads the runs directly because only
 * their colours matter. Colours are COLORREF values, with blue in the high byte and red in the low
 * one. The colour name lookup is also tested by itself.
 */
#include "markup_parser.h"

#include <gtest/gtest.h>

namespace {

// One row of an expectation table, in the order the tests write it. A linkValue of -1 stands for
// text outside a link.
struct Expected {
  const wchar_t* text;
  bool spaceBefore;
  MarkupRun::Break breakBefore;
  bool bold, italic, underline;
  uint32_t color;
  int linkValue;
};

void ExpectRuns(const std::wstring& markup, const std::vector<Expected>& expected) {
  std::vector<MarkupRun> runs = ParseMarkup(markup);
  // A wrong count stops the check here, since the loop indexes both lists with the same i. Copying
  // the markup character by character into a narrow string is enough for messages, as the test
  // strings are plain ASCII.
  ASSERT_EQ(runs.size(), expected.size()) << std::string(markup.begin(), markup.end());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(std::string(markup.begin(), markup.end()) + " run " + std::to_string(i));
    EXPECT_EQ(runs[i].text, e.text);
    EXPECT_EQ(runs[i].spaceBefore, e.spaceBefore);
    EXPECT_EQ(runs[i].breakBefore, e.breakBefore);
    EXPECT_EQ(runs[i].bold, e.bold);
    EXPECT_EQ(runs[i].italic, e.italic);
    EXPECT_EQ(runs[i].underline, e.underline);
    EXPECT_EQ(runs[i].color, e.color);
    EXPECT_EQ(runs[i].linkValue, e.linkValue);
  }
}

constexpr auto N = MarkupRun::kNone;
constexpr auto L = MarkupRun::kLine;
constexpr auto P = MarkupRun::kParagraph;
constexpr uint32_t D = kMarkupDefaultColor;
constexpr uint32_t K = kMarkupLinkColor;

TEST(LauncherMarkup, LinkWithBlanksIsOneRunAndItsOwnTarget) {
  // The blanks inside a link do not split it, whereas plain text is split at blanks, as "a < b"
  // further down shows.
  ExpectRuns(L"<link=1>Online Help & Support</link>", {{L"Online Help & Support", false, N, false, false, true, K, 1}});
  ExpectRuns(L"See <LINK=42>our site</Link> now",
             {{L"See", false, N, false, false, false, D, -1},
              {L"our site", true, N, false, false, true, K, 42},
              {L"now", true, N, false, false, false, D, -1}});
}

TEST(LauncherMarkup, LinkRestoresTheFontAndColourBeforeIt) {
  // The link is drawn underlined in the link colour and without the surrounding bold. After its
  // closing tag "z" is bold and red again, so both must have been kept while the link was open.
  ExpectRuns(L"<b><color=Red>x <link=2>y</link> z</color></b>",
             {{L"x", false, N, true, false, false, 0x0000FF, -1},
              {L"y", true, N, false, false, true, K, 2},
              {L"z", true, N, true, false, false, 0x0000FF, -1}});
}

TEST(LauncherMarkup, FontTagsColoursAndBreaks) {
  // "un" has no space before it because nothing separates the italic and underline tags, while the
  // blank after the bold tag does count for "it".
  ExpectRuns(L"<b>bold</b> <i>it</i><u>un</u><br>next<p>para",
             {{L"bold", false, N, true, false, false, D, -1},
              {L"it", true, N, false, true, false, D, -1},
              {L"un", false, N, false, false, true, D, -1},
              {L"next", false, L, false, false, false, D, -1},
              {L"para", false, P, false, false, false, D, -1}});
  // The digits are read as red, green, blue and stored reversed: 102030 becomes 0x302010. Navy,
  // 000080 in that notation, becomes 0x800000. The tag works with "#", with "color" and without an
  // equals sign.
  ExpectRuns(L"<#102030>a</#><color405060>b</color><color=navy>c</color>d",
             {{L"a", false, N, false, false, false, 0x302010, -1},
              {L"b", false, N, false, false, false, 0x605040, -1},
              {L"c", false, N, false, false, false, 0x800000, -1},
              {L"d", false, N, false, false, false, D, -1}});
  // Unknown names give Black; names match as prefixes, case-insensitively.
  ExpectRuns(L"<color=Mauve>a</color><color=AQUAmarine>b</color>",
             {{L"a", false, N, false, false, false, 0x000000, -1},
              {L"b", false, N, false, false, false, 0xFFFF00, -1}});
  // A break at the end stands alone; an unclosed "<" is text.
  ExpectRuns(L"a < b", {{L"a", false, N, false, false, false, D, -1},
                        {L"<", true, N, false, false, false, D, -1},
                        {L"b", true, N, false, false, false, D, -1}});
  ExpectRuns(L"x<br>", {{L"x", false, N, false, false, false, D, -1}, {L"", false, L, false, false, false, D, -1}});
}

TEST(LauncherMarkup, ColourStackHoldsEightEntries) {
  // Nine nested colours 1..9: the ninth push is not remembered, so its
  // closing tag restores the colour from before the eighth push (7).
  std::wstring markup;
  for (int i = 1; i <= 9; ++i) markup += L"<#00000" + std::to_wstring(i) + L">";
  markup += L"in";
  // Closes the colours one at a time, with a word after each tag that shows which colour came
  // back.
  for (int i = 9; i >= 1; --i) markup += L"</color>c" + std::to_wstring(i);
  std::vector<MarkupRun> runs = ParseMarkup(markup);
  ASSERT_EQ(runs.size(), 10u);
  // The test colours have only a blue part, which sits in the high byte: 9 becomes 0x090000.
  auto rgb = [](uint32_t b) { return b << 16; };  // 0000bb as COLORREF
  EXPECT_EQ(runs[0].color, rgb(9));
  EXPECT_EQ(runs[1].text, L"c9");
  // The first eight pushes save the default and 1 to 7. The ninth would have saved 8 but finds the
  // stack full, so the first closing tag brings back 7.
  EXPECT_EQ(runs[1].color, rgb(7));  // not 8
  EXPECT_EQ(runs[2].color, rgb(6));
  EXPECT_EQ(runs[7].color, rgb(1));
  // Eight closing tags have emptied the stack by "c2", so the default colour is back one tag
  // early.
  EXPECT_EQ(runs[8].color, D);
  EXPECT_EQ(runs[9].color, D);  // an extra closing tag changes nothing
}

TEST(LauncherMarkup, ColourNames) {
  EXPECT_EQ(MarkupColorByName(L"Red"), 0x0000FFu);
  EXPECT_EQ(MarkupColorByName(L"fuchsia"), 0xFF00FFu);
  // The lookup accepts text after the name, here the tag's closing bracket.
  EXPECT_EQ(MarkupColorByName(L"Silver>"), 0xC0C0C0u);
  // An empty name gives 0, which is black, the same result as an unknown name.
  EXPECT_EQ(MarkupColorByName(L""), 0u);
}

}  // namespace
