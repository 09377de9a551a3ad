#include "rtf_text.h"

std::string RtfToSevenBit(const uint16_t* units, size_t count) {
  std::string text;
  text.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = units[i];
    if (unit <= 0x7F) {
      text.push_back(static_cast<char>(unit));
      continue;
    }
    // RTF reads the number as a signed 16-bit value; the halves of a
    // surrogate pair go one escape each.
    text += "\\u";
    text += std::to_string(static_cast<int>(static_cast<int16_t>(unit)));
    text.push_back('?');
  }
  return text;
}
