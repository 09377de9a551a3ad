// A trim-area daemon for tests: listens on a Unix socket file, keeps units
// in memory, records every request frame and checks its bytes, and can
// answer in the broken ways a real daemon might.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeTad {
 public:
  enum class Mode {
    kNormal,            // units kept and returned
    kRefuse,            // every request answered with status `refusal`
    kShortReply,        // announces 12 bytes, sends 4, closes
    kEmptyReply,        // reply of length 0
    kNoReply,           // closes after reading the request
    kCloseAtOnce,       // closes before reading anything
    kHugeLength,        // announces a 0xFFFFFFFF-byte reply
    kOversizedUnit,     // a read gets one byte more than the client accepts
  };

  explicit FakeTad(std::string socket_path) : socket_path_(std::move(socket_path)) {}
  ~FakeTad() { Stop(); }

  bool Start();
  void Stop();

  void set_mode(Mode mode, uint32_t refusal = 7) {
    mode_ = mode;
    refusal_ = refusal;
  }
  void SetUnit(uint32_t id, std::vector<uint8_t> bytes);
  bool GetUnit(uint32_t id, std::vector<uint8_t>* bytes);
  // Every request frame received whole, length word included.
  std::vector<std::vector<uint8_t>> Frames();
  // The 4-byte values written to `id`, in order (little-endian decoded).
  std::vector<int32_t> WrittenValues(uint32_t id);
  // Frame faults found (wrong length word, keep-open byte, command words,
  // payload sizes); empty when every frame was well formed.
  std::vector<std::string> FrameErrors();
  int connections() const { return connections_.load(); }

 private:
  void Serve();
  void Handle(int fd);
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& frame);

  std::string socket_path_;
  int listen_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<Mode> mode_{Mode::kNormal};
  std::atomic<uint32_t> refusal_{7};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::map<uint32_t, std::vector<uint8_t>> units_;
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<std::string> errors_;
};

uint32_t ReadBigEndian(const uint8_t* bytes);
void AppendBigEndian(std::vector<uint8_t>* out, uint32_t value);
