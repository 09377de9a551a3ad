// Fuzz target over the stream reader: the input is a coding byte, a few
// operation bytes and a coded stream; every read, seek and whole load must
// end with data or a status, never out of range.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "engine/stream_reader.h"
#include "engine_test_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static kvsim::LowMemory* ram = new kvsim::LowMemory(1u << 20);
  kvsim::Flash flash;
  kvsim::current = &flash;
  memset(&vcmG, 0, sizeof(vcmG));
  efd_reset_globals();
  efd_mode = EFD_MODE_COMPAT;
  vcmG.read_delta = read_delta;
  mal_create(ram->data(), 256u << 10);  // small work RAM: large sizes must fail cleanly
  const uint8_t codings[] = {0x00, 0x05, 0x85, 0x5D};
  uint32_t coding = codings[data[0] & 3];
  uint32_t ops = data[1] | (data[2] << 8);
  flash.delta.assign(data + 4, data + size);
  stream_reader reader;
  stream_reader_setup(&reader, coding, 2 + (data[3] & 3), 0, static_cast<uint32_t>(flash.delta.size()));
  stream_buffer* slot = nullptr;
  if (stream_open_reader(&reader, coding, &slot) == 0) {
    uint8_t out[300];
    for (int i = 0; i < 8; ++i) {
      uint32_t v = (ops >> (2 * i)) & 3;
      uint32_t total = reader.total ? reader.total : 1;
      switch (v) {
        case 0: stream_read(&reader, out, (ops * (i + 1)) % sizeof(out)); break;
        case 1: stream_seek(&reader, (ops * 7919u * (i + 1)) % total); break;
        case 2: stream_read_varint(&reader); stream_read_signed(&reader); break;
        default: stream_add_into(&reader, out, (ops >> i) % sizeof(out)); break;
      }
    }
    if (slot) {
      stream_buffer b = *slot;
      while (vcmG.status == 0 && b.position < b.size) buffer_read_signed(&b);
    }
  }
  efd_mode = EFD_MODE_NONE;
  kvsim::current = nullptr;
  return 0;
}
