// One fuzz input through the whole zip reader: open, list, extract every entry.
#pragma once

#include <cstddef>
#include <cstdint>

void ZipFuzzOneInput(const uint8_t* data, size_t size);
