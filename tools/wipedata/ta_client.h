// Client of the trim-area daemon: each request opens a connection to the
// daemon's local socket, sends one frame, reads one reply frame and closes
// the connection. All frame integers are big-endian.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Request or reply buffer. A request grows by reallocation as bytes are
// appended; a reply holds exactly the received bytes.
typedef struct TaBuffer {
  uint32_t length;    // request: bytes allocated; reply: bytes received
  uint32_t position;  // request: bytes written; reply: bytes consumed
  uint8_t* data;
} TaBuffer;

// Command words of the frame.
#define TAD_COMMAND_UNIT 1
#define TAD_UNIT_READ 0
#define TAD_UNIT_WRITE 3

// Frame header after the length word: keep-open byte and two command words.
#define TAD_FRAME_HEADER_SIZE 9

// Largest reply accepted: a unit never fills more than one 128 KiB block of
// the trim area, plus status and size words.
#define TAD_MAX_REPLY_LENGTH (128u * 1024u + 8u)

// Return codes of the unit operations besides the daemon's own statuses.
#define TA_OK 0
#define TA_EXCHANGE_FAILED 1
#define TA_NO_MEMORY 2

int ta_buf_put_u32(TaBuffer* buf, uint32_t value);
int ta_buf_put_bytes(TaBuffer* buf, const uint8_t* bytes, uint32_t size);
int ta_buf_get_u32(TaBuffer* buf, uint32_t* value);
int ta_buf_get_bytes(TaBuffer* buf, uint8_t* bytes, uint32_t size);
void ta_buf_free(TaBuffer* buf);

// Sends the request payload in `buf` under the two command words and reads
// the reply into `buf`; 1 when a whole reply was received, else 0.
int tad_request(uint32_t command1, uint32_t command2, uint8_t keep_open, TaBuffer* buf);

// Reads unit `unit_id` into `data` (room for *size bytes); on success *size
// becomes the unit's size.
int ta_read_unit(uint32_t unit_id, uint8_t* data, uint32_t* size);
int ta_write_unit(uint32_t unit_id, const uint8_t* data, uint32_t size);
int ta_write_request(uint32_t unit_id, const uint8_t* data, uint32_t size, uint32_t command2);

// Where the daemon listens: null (the default) for the reserved socket
// "tad" in "/dev/socket/", else a socket file path (simulated runs). The
// text must stay alive while it is in use.
void tad_set_socket_path(const char* path);

#ifdef __cplusplus
}
#endif
