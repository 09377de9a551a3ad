/*
 * Checks the conversion of 16-bit RTF text to seven-bit RTF. ASCII passes unchanged, while each
 * unit above it becomes a Unicode escape with a signed 16-bit number and "?" as the fallback
 * character. So 0x8A9E, or 35486, is written as 35486 - 65536 = -30050.
 */
#include "rtf_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Convert(const std::u16string& text) {
  return RtfToSevenBit(reinterpret_cast<const uint16_t*>(text.data()), text.size());
}

TEST(LauncherRtfText, CharactersBeyondAsciiBecomeUnicodeEscapes) {
  struct Case {
    const char* label;
    std::u16string rtf;
    std::string expected;
  } cases[] = {
      {"ascii and RTF escapes stay", u"{\\rtf1\\ansi {\\b A}\\'e9\\u1046?}", "{\\rtf1\\ansi {\\b A}\\'e9\\u1046?}"},
      {"Latin-1 beyond ASCII", u"\u00e9\u00ff\u0080", "\\u233?\\u255?\\u128?"},
      {"Cyrillic, Greek", u"\u041b\u0438 \u0391\u03ac", "\\u1051?\\u1080? \\u913?\\u940?"},
      {"Japanese below and above 0x8000", u"\u30e9\u8a9e", "\\u12521?\\u-30050?"},
      {"the highest unit", u"\uffff", "\\u-1?"},
      {"a surrogate pair, one escape per half", u"\U0001F600", "\\u-10179?\\u-8704?"},
      {"digits after an escape stay text", u"\u041b1", "\\u1051?1"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.rtf), c.expected) << c.label;
}

}  // namespace
