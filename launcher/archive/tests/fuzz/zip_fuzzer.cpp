// libFuzzer entry point over the zip reader.
#include "zip_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZipFuzzOneInput(data, size);
  return 0;
}
