/*
 * Exchanges frames with the daemon and builds the unit read and write operations on that exchange.
 * A caller fills a TaBuffer, tad_request sends it behind a header and puts the reply into the same
 * buffer, and the get functions then consume it from position 0. The connection and the socket
 * path are globals shared by all requests, so requests must run one at a time.
 */
#include "ta_client.h"

#include <cutils/sockets.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "android_platform/klog.h"

namespace {

// The one connection to the daemon; open only inside tad_request.
int g_tad_fd = -1;
const char* g_socket_path = nullptr;

constexpr uint32_t kGrowStep = 32;

// Makes room for size more bytes after position. Growth is at least 32 bytes: the first 4-byte
// word allocates 32, and adding 100 bytes at position 8 of those 32 grows the block to 132. The
// sums are 64-bit so that they cannot wrap before the UINT32_MAX check. On failure the buffer is
// unchanged and still belongs to the caller.
int Reserve(TaBuffer* buf, uint32_t size) {
  uint64_t needed = static_cast<uint64_t>(buf->position) + size;
  if (needed <= buf->length) return 1;
  uint64_t grown = static_cast<uint64_t>(buf->length) + (size > kGrowStep ? size : kGrowStep);
  if (grown < needed) grown = needed;
  if (grown > UINT32_MAX) return 0;
  uint8_t* data = static_cast<uint8_t*>(realloc(buf->data, static_cast<size_t>(grown)));
  if (data == nullptr) return 0;
  buf->data = data;
  buf->length = static_cast<uint32_t>(grown);
  return 1;
}

// Sends all bytes; a daemon that went away fails the exchange instead of
// raising SIGPIPE.
int SendAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return 0;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return 1;
}

// Loops because a stream read may return fewer bytes than asked. End of stream before size bytes
// is a failure, while a size of 0 succeeds without reading.
int ReadAll(int fd, uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return 1;
}

void PutBigEndian(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian(const uint8_t* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

// A set path is taken as a file system path; otherwise the name is looked up in Android's reserved
// socket namespace.
int Connect() {
  if (g_socket_path != nullptr) {
    return socket_local_client(g_socket_path, ANDROID_SOCKET_NAMESPACE_FILESYSTEM, SOCK_STREAM);
  }
  return socket_local_client("tad", ANDROID_SOCKET_NAMESPACE_RESERVED, SOCK_STREAM);
}

}  // namespace

extern "C" void tad_set_socket_path(const char* path) { g_socket_path = path; }

extern "C" int ta_buf_put_u32(TaBuffer* buf, uint32_t value) {
  if (!Reserve(buf, 4)) return 0;
  PutBigEndian(buf->data + buf->position, value);
  buf->position += 4;
  return 1;
}

// A size of 0 succeeds even with null bytes, so an empty unit can be written.
extern "C" int ta_buf_put_bytes(TaBuffer* buf, const uint8_t* bytes, uint32_t size) {
  if (size == 0) return 1;
  if (bytes == nullptr || !Reserve(buf, size)) return 0;
  memcpy(buf->data + buf->position, bytes, size);
  buf->position += size;
  return 1;
}

extern "C" int ta_buf_get_u32(TaBuffer* buf, uint32_t* value) {
  // The first test keeps the unsigned subtraction from wrapping. A failed get leaves position
  // where it was.
  if (buf->position > buf->length || buf->length - buf->position < 4) return 0;
  *value = GetBigEndian(buf->data + buf->position);
  buf->position += 4;
  return 1;
}

extern "C" int ta_buf_get_bytes(TaBuffer* buf, uint8_t* bytes, uint32_t size) {
  if (buf->position > buf->length || buf->length - buf->position < size) return 0;
  if (size > 0) memcpy(bytes, buf->data + buf->position, size);
  buf->position += size;
  return 1;
}

// Leaves an empty buffer that can be filled or freed again, so error paths may call it after
// tad_request has already done so.
extern "C" void ta_buf_free(TaBuffer* buf) {
  free(buf->data);
  buf->data = nullptr;
  buf->length = 0;
  buf->position = 0;
}

// When connecting fails, buf still holds the request; after that point the request is freed
// whether or not sending worked. Callers therefore free buf on every path.
extern "C" int tad_request(uint32_t command1, uint32_t command2, uint8_t keep_open, TaBuffer* buf) {
  if (g_tad_fd < 0) {
    g_tad_fd = Connect();
    if (g_tad_fd < 0) {
      klog_write(3, "<3>tadif: Failed to connect to tad.\n");
    } else {
      klog_write(7, "<7>tadif: Connected to tad.\n");
    }
  } else {
    klog_write(7, "<7>tadif: Connection to tad already open.\n");
  }
  if (g_tad_fd < 0) return 0;

  uint8_t header[4 + TAD_FRAME_HEADER_SIZE];
  // The length word counts the 9 header bytes and the payload but not itself: reading a unit has
  // an 8-byte payload, so the word is 17 and 21 bytes are sent.
  PutBigEndian(header, TAD_FRAME_HEADER_SIZE + buf->position);
  header[4] = keep_open;
  PutBigEndian(header + 5, command1);
  PutBigEndian(header + 9, command2);
  // The first condition stops a payload whose length word would have wrapped before any byte goes
  // out.
  int sent = buf->position <= UINT32_MAX - TAD_FRAME_HEADER_SIZE &&
             SendAll(g_tad_fd, header, sizeof header) &&
             SendAll(g_tad_fd, buf->data, buf->position);
  ta_buf_free(buf);

  int received = 0;
  if (sent) {
    uint8_t length_bytes[4];
    if (ReadAll(g_tad_fd, length_bytes, sizeof length_bytes)) {
      uint32_t reply_length = GetBigEndian(length_bytes);
      // Checked before allocating, so a bogus length word cannot demand a huge block. The limit is
      // 131080 bytes.
      if (reply_length <= TAD_MAX_REPLY_LENGTH) {
        // One spare byte so that an empty reply still has a block.
        buf->data = static_cast<uint8_t*>(malloc(static_cast<size_t>(reply_length) + 1));
        if (buf->data != nullptr && ReadAll(g_tad_fd, buf->data, reply_length)) {
          buf->length = reply_length;
          buf->position = 0;
          received = 1;
        } else {
          ta_buf_free(buf);
        }
      }
    }
  }

  if (keep_open == 0) {
    close(g_tad_fd);
    g_tad_fd = -1;
    klog_write(7, "<7>tadif: Connection to tad closed.\n");
  }
  return received;
}

// The request carries the unit id and the room in data. A reply starts with a status word; if that
// is 0, the unit's size and bytes follow. A nonzero status is returned as it came, and *size
// changes only on success.
extern "C" int ta_read_unit(uint32_t unit_id, uint8_t* data, uint32_t* size) {
  TaBuffer buf = {0, 0, nullptr};
  if (!ta_buf_put_u32(&buf, unit_id) || !ta_buf_put_u32(&buf, *size)) {
    ta_buf_free(&buf);
    return TA_NO_MEMORY;
  }
  if (!tad_request(TAD_COMMAND_UNIT, TAD_UNIT_READ, 0, &buf)) {
    ta_buf_free(&buf);
    return TA_EXCHANGE_FAILED;
  }
  uint32_t status;
  int result;
  if (!ta_buf_get_u32(&buf, &status)) {
    result = TA_EXCHANGE_FAILED;
  } else if (status != 0) {
    result = static_cast<int>(status);
  } else {
    uint32_t unit_size;
    // The size is compared with the caller's room before copying, since the daemon's word alone
    // must not decide how much is written to data.
    if (!ta_buf_get_u32(&buf, &unit_size) || unit_size > *size ||
        !ta_buf_get_bytes(&buf, data, unit_size)) {
      result = TA_EXCHANGE_FAILED;
    } else {
      *size = unit_size;
      result = TA_OK;
    }
  }
  ta_buf_free(&buf);
  return result;
}

// The payload is id, size and bytes, so a 4-byte unit makes 12 bytes. The result is the daemon's
// status word, or a local code when no such word was obtained.
extern "C" int ta_write_request(uint32_t unit_id, const uint8_t* data, uint32_t size,
                                uint32_t command2) {
  TaBuffer buf = {0, 0, nullptr};
  if (!ta_buf_put_u32(&buf, unit_id) || !ta_buf_put_u32(&buf, size) ||
      !ta_buf_put_bytes(&buf, data, size)) {
    ta_buf_free(&buf);
    return TA_NO_MEMORY;
  }
  if (!tad_request(TAD_COMMAND_UNIT, command2, 0, &buf)) {
    ta_buf_free(&buf);
    return TA_EXCHANGE_FAILED;
  }
  uint32_t status;
  int result = ta_buf_get_u32(&buf, &status) ? static_cast<int>(status) : TA_EXCHANGE_FAILED;
  ta_buf_free(&buf);
  return result;
}

extern "C" int ta_write_unit(uint32_t unit_id, const uint8_t* data, uint32_t size) {
  return ta_write_request(unit_id, data, size, TAD_UNIT_WRITE);
}
