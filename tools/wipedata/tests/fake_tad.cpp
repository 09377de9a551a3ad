/*
 * Plays the daemon's side of the socket exchange on a thread of its own. Serve accepts one
 * connection at a time, Handle reads a single frame and sends the reply the current mode calls
 * for, and Answer checks the frame and works on the stored units. Units, frames and errors are
 * shared with the test's thread under lock_, while the mode and counters are atomic. Start must
 * succeed before a client connects, and Stop ends the thread.
 */
#include "fake_tad.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

uint32_t ReadBigEndian(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

void AppendBigEndian(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

namespace {

// End of stream and read errors both give false, so a frame cut short is noticed.
bool ReadExactly(int fd, uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t got = read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= size_t(got);
  }
  return true;
}

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += size_t(sent);
  }
}

}  // namespace

bool FakeTad::Start() {
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, because the terminating zero needs a byte.
  if (socket_path_.size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, socket_path_.c_str());
  // A socket file left by an earlier run would make bind fail.
  unlink(socket_path_.c_str());
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 8) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Does nothing when not listening, so the destructor may follow an explicit Stop. The thread is
// joined before the socket is closed, because Serve still polls that descriptor until it sees
// stop_.
void FakeTad::Stop() {
  if (listen_fd_ < 0) return;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  listen_fd_ = -1;
  unlink(socket_path_.c_str());
}

void FakeTad::SetUnit(uint32_t id, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  units_[id] = std::move(bytes);
}

bool FakeTad::GetUnit(uint32_t id, std::vector<uint8_t>* bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = units_.find(id);
  if (it == units_.end()) return false;
  *bytes = it->second;
  return true;
}

std::vector<std::vector<uint8_t>> FakeTad::Frames() {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}

std::vector<std::string> FakeTad::FrameErrors() {
  std::lock_guard<std::mutex> guard(lock_);
  return errors_;
}

// Frames() takes lock_ itself and returns a copy; holding the lock here as well would deadlock, as
// std::mutex is not recursive.
std::vector<int32_t> FakeTad::WrittenValues(uint32_t id) {
  std::vector<int32_t> values;
  for (const std::vector<uint8_t>& frame : Frames()) {
    // A 4-byte write is 25 bytes: length word at 0, keep-open byte at 4, command words at 5 and 9,
    // id at 13, size at 17 and value at 21. Other frames are skipped.
    if (frame.size() != 4 + 9 + 12 || ReadBigEndian(&frame[9]) != 3 ||
        ReadBigEndian(&frame[13]) != id) {
      continue;
    }
    const uint8_t* v = &frame[21];
    values.push_back(int32_t(uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 |
                             uint32_t(v[3]) << 24));
  }
  return values;
}

void FakeTad::Serve() {
  while (!stop_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ when no client comes.
    if (poll(&waiting, 1, 20) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before handling, so connections closed at once are included.
    ++connections_;
    Handle(fd);
    close(fd);
  }
}

void FakeTad::Handle(int fd) {
  Mode mode = mode_;
  if (mode == Mode::kCloseAtOnce) return;
  uint8_t length_bytes[4];
  if (!ReadExactly(fd, length_bytes, 4)) return;
  uint32_t length = ReadBigEndian(length_bytes);
  // Limits the allocation below to 1 MiB; a longer announcement is recorded as an error and gets
  // no reply.
  if (length > (1u << 20)) {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.push_back("frame length " + std::to_string(length));
    return;
  }
  std::vector<uint8_t> frame(length_bytes, length_bytes + 4);
  frame.resize(4 + length);
  if (!ReadExactly(fd, frame.data() + 4, length)) {
    std::lock_guard<std::mutex> guard(lock_);
    errors_.push_back("frame cut short");
    return;
  }
  // Runs before the mode picks a reply, so the frame is recorded, and a valid write is stored,
  // even if the client then gets no answer or a broken one.
  std::vector<uint8_t> reply = Answer(frame);
  switch (mode) {
    case Mode::kNoReply:
      return;
    case Mode::kShortReply: {
      std::vector<uint8_t> cut;
      // The 4 bytes sent are a status of 0, so a client must notice the missing 8 bytes rather
      // than trust the status.
      AppendBigEndian(&cut, 12);
      AppendBigEndian(&cut, 0);
      SendAll(fd, cut);
      return;
    }
    case Mode::kEmptyReply:
      SendAll(fd, {0, 0, 0, 0});
      return;
    case Mode::kHugeLength:
      SendAll(fd, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
      return;
    default:
      SendAll(fd, reply);
  }
}

// Holds lock_ throughout, which lets fail add to errors_ without locking. A malformed frame is
// answered with status 99, so the client sees a failure as well.
std::vector<uint8_t> FakeTad::Answer(const std::vector<uint8_t>& frame) {
  std::lock_guard<std::mutex> guard(lock_);
  frames_.push_back(frame);
  std::vector<uint8_t> payload;
  auto fail = [&](const std::string& why) {
    errors_.push_back(why);
    AppendBigEndian(&payload, 99);
  };
  const size_t length = frame.size() - 4;
  if (length < 9) {
    fail("frame shorter than its header");
  } else if (frame[4] != 0) {
    fail("keep-open byte is not 0");
  } else if (ReadBigEndian(&frame[5]) != 1) {
    fail("command word 1 is not 1");
  } else {
    const uint32_t command2 = ReadBigEndian(&frame[9]);
    const uint8_t* body = frame.data() + 13;
    const size_t body_size = length - 9;
    if (command2 == 0) {
      if (body_size != 8) {
        fail("read payload of " + std::to_string(body_size) + " bytes");
      } else if (mode_ == Mode::kRefuse) {
        AppendBigEndian(&payload, refusal_);
      } else {
        uint32_t id = ReadBigEndian(body);
        uint32_t accepted = ReadBigEndian(body + 4);
        auto it = units_.find(id);
        if (mode_ == Mode::kOversizedUnit) {
          AppendBigEndian(&payload, 0);
          // A client with room for 4 bytes is told 5 and sent 5: the frame is consistent, and only
          // the client's own size check can reject it.
          AppendBigEndian(&payload, accepted + 1);
          payload.insert(payload.end(), accepted + 1, 0xAB);
        } else if (it == units_.end()) {
          AppendBigEndian(&payload, 4);  // no such unit
        } else {
          AppendBigEndian(&payload, 0);
          AppendBigEndian(&payload, uint32_t(it->second.size()));
          payload.insert(payload.end(), it->second.begin(), it->second.end());
        }
      }
    } else if (command2 == 3) {
      uint32_t size = body_size >= 8 ? ReadBigEndian(body + 4) : 0;
      // The size word must match the bytes that follow it: a 12-byte body needs a size of 4.
      // Bodies under 8 bytes lack the two words and fail first.
      if (body_size < 8 || body_size != 8 + size_t(size)) {
        fail("write payload of " + std::to_string(body_size) + " bytes");
      } else if (mode_ == Mode::kRefuse) {
        AppendBigEndian(&payload, refusal_);
      } else {
        units_[ReadBigEndian(body)] = std::vector<uint8_t>(body + 8, body + 8 + size);
        AppendBigEndian(&payload, 0);
      }
    } else {
      fail("command word 2 is " + std::to_string(command2));
    }
  }
  std::vector<uint8_t> reply;
  // The length word excludes itself, so an accepted write is answered with 4 and then the status
  // 0, 8 bytes in all.
  AppendBigEndian(&reply, uint32_t(payload.size()));
  reply.insert(reply.end(), payload.begin(), payload.end());
  return reply;
}
