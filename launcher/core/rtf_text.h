// RTF text handed to the rich-edit control (portable logic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The RTF document of `count` UTF-16 code units as 7-bit text: every unit
// above 0x7F becomes the Unicode escape "\uN?" (N the unit as a signed
// 16-bit number, "?" the fallback a reader without Unicode shows), so that
// no character depends on the system's 8-bit code page. Units up to 0x7F,
// RTF's own escapes among them, stay as they are.
std::string RtfToSevenBit(const uint16_t* units, size_t count);
