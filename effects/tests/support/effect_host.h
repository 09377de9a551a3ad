// A small stand-in for the audio-effect framework: loads an effect library
// with dlopen, reads its AELI record and drives instances through their
// interface tables.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "audio_effect.h"

namespace effects_test {

class EffectLibrary {
public:
    explicit EffectLibrary(const std::string &path);
    ~EffectLibrary();
    bool loaded() const { return handle_ != nullptr; }
    const audio_effect_library_t *info() const { return info_; }
    void *symbol(const char *name) const;
    std::string error() const { return error_; }

private:
    void *handle_ = nullptr;
    const audio_effect_library_t *info_ = nullptr;
    std::string error_;
};

// Helpers over one instance's command operation.
class Effect {
public:
    explicit Effect(effect_handle_t handle) : handle_(handle) {}
    effect_handle_t handle() const { return handle_; }

    int32_t command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size, void *reply) const;
    // Runs a command with a 4-byte reply; returns the command's return value
    // and stores the reply word.
    int32_t command_i32(uint32_t code, uint32_t cmd_size, void *cmd, int32_t *reply) const;
    int32_t init(int32_t *reply) const { return command_i32(EFFECT_CMD_INIT, 0, nullptr, reply); }
    int32_t enable() const;
    int32_t disable() const;
    int32_t configure(const effect_config_t &config, int32_t *reply) const;
    int32_t set_device(uint32_t device, int32_t *reply) const;
    int32_t set_volume(uint32_t left, uint32_t right) const;

    // Parameter records: returns the reply status (or the command's error).
    int32_t set_param(const std::vector<int32_t> &params, const void *value, uint32_t vsize) const;
    int32_t get_param(const std::vector<int32_t> &params, uint32_t vcap, std::vector<uint8_t> *value,
                      uint32_t *reply_size_out = nullptr) const;

    int32_t process(std::vector<int16_t> &in, std::vector<int16_t> &out) const;

private:
    effect_handle_t handle_;
};

// Builds the record of a configuration with the given rate, access mode etc.
effect_config_t make_config(uint32_t rate, uint8_t access_mode = EFFECT_BUFFER_ACCESS_WRITE);

}  // namespace effects_test
