/*
 * Opens an effect library and turns typed calls into the raw command and process calls of an
 * instance's function table. The helpers of Effect end in command(), those with a 4-byte reply
 * mostly by way of command_i32(), while process() calls the table directly. Reply buffers are
 * filled with a pattern where a missing answer should be noticeable.
 */
#include "effect_host.h"

#include <dlfcn.h>
#include <string.h>

namespace effects_test {

// A failed dlopen leaves both pointers null with the loader's message in error_. If only the AELI
// record is missing, loaded() is still true, so callers have to check info() as well.
EffectLibrary::EffectLibrary(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = dlerror();
        return;
    }
    info_ = static_cast<const audio_effect_library_t *>(dlsym(handle_, AUDIO_EFFECT_LIBRARY_INFO_SYM));
    if (info_ == nullptr) error_ = "no AELI";
}

// Like the framework, a library stays loaded once opened (this also keeps
// the OpenMAX core's own allocations attributable to their module).
EffectLibrary::~EffectLibrary() = default;

void *EffectLibrary::symbol(const char *name) const { return dlsym(handle_, name); }

int32_t Effect::command(uint32_t code, uint32_t cmd_size, void *cmd, uint32_t *reply_size,
                        void *reply) const {
    return (*handle_)->command(handle_, code, cmd_size, cmd, reply_size, reply);
}

int32_t Effect::command_i32(uint32_t code, uint32_t cmd_size, void *cmd, int32_t *reply) const {
    // The pattern stays in place when the effect writes no reply, so the caller can tell that from
    // a reply of 0.
    int32_t word = 0x5A5A5A5A;
    uint32_t size = 4;
    int32_t rc = command(code, cmd_size, cmd, &size, &word);
    if (reply != nullptr) *reply = word;
    return rc;
}

// Returns the command's own result; the reply word is dropped. Use command_i32 where the reply
// status matters.
int32_t Effect::enable() const {
    int32_t reply;
    return command_i32(EFFECT_CMD_ENABLE, 0, nullptr, &reply);
}

int32_t Effect::disable() const {
    int32_t reply;
    return command_i32(EFFECT_CMD_DISABLE, 0, nullptr, &reply);
}

int32_t Effect::configure(const effect_config_t &config, int32_t *reply) const {
    // The command takes a pointer to non-const data, so it gets a copy and the caller's record
    // cannot change.
    effect_config_t copy = config;
    return command_i32(EFFECT_CMD_CONFIGURE, sizeof(copy), &copy, reply);
}

int32_t Effect::set_device(uint32_t device, int32_t *reply) const {
    return command_i32(EFFECT_CMD_SET_DEVICE, 4, &device, reply);
}

int32_t Effect::set_volume(uint32_t left, uint32_t right) const {
    uint32_t volumes[2] = {left, right};
    uint32_t reply[2] = {0, 0};
    uint32_t size = 8;
    return command(EFFECT_CMD_SET_VOLUME, 8, volumes, &size, reply);
}

// Packs header, parameter words and value back to back. The words keep psize a multiple of 4, so
// the value needs no padding: one word and a 2-byte value make 12 + 4 + 2 = 18 bytes. A failed
// command hides the reply status, which is returned only when the command itself gives 0.
int32_t Effect::set_param(const std::vector<int32_t> &params, const void *value, uint32_t vsize) const {
    uint32_t psize = uint32_t(params.size() * 4);
    std::vector<uint8_t> record(12 + psize + vsize);
    effect_param_t header = {0, psize, vsize};
    memcpy(record.data(), &header, 12);
    memcpy(record.data() + 12, params.data(), psize);
    if (vsize) memcpy(record.data() + 12 + psize, value, vsize);
    int32_t reply = 0x5A5A5A5A;
    uint32_t reply_size = 4;
    int32_t rc = command(EFFECT_CMD_SET_PARAM, uint32_t(record.size()), record.data(), &reply_size, &reply);
    return rc != 0 ? rc : reply;
}

int32_t Effect::get_param(const std::vector<int32_t> &params, uint32_t vcap, std::vector<uint8_t> *value,
                          uint32_t *reply_size_out) const {
    uint32_t psize = uint32_t(params.size() * 4);
    std::vector<uint8_t> record(12 + psize);
    // In the request vsize is the room offered for the value; in the reply it is the size of the
    // value returned.
    effect_param_t header = {0, psize, vcap};
    memcpy(record.data(), &header, 12);
    memcpy(record.data() + 12, params.data(), psize);
    // The value starts at the next 4-byte boundary after the parameters: two words give psize 8
    // and an offset of 20.
    uint32_t voffset = 12 + ((psize + 3) & ~3u);
    std::vector<uint8_t> reply(voffset + vcap, 0xEE);
    uint32_t reply_size = uint32_t(reply.size());
    int32_t rc = command(EFFECT_CMD_GET_PARAM, uint32_t(record.size()), record.data(), &reply_size,
                         reply.data());
    if (rc != 0) return rc;
    effect_param_t out;
    memcpy(&out, reply.data(), 12);
    if (reply_size_out) *reply_size_out = reply_size;
    if (value) value->assign(reply.begin() + voffset, reply.begin() + voffset + out.vsize);
    return out.status;
}

int32_t Effect::process(std::vector<int16_t> &in, std::vector<int16_t> &out) const {
    audio_buffer_t ib, ob;
    // Counts are in stereo frames, half the samples. Each buffer's count comes from its own
    // vector, so callers have to size both alike.
    ib.frameCount = uint32_t(in.size() / 2);
    ib.s16 = in.data();
    ob.frameCount = uint32_t(out.size() / 2);
    ob.s16 = out.data();
    return (*handle_)->process(handle_, &ib, &ob);
}

effect_config_t make_config(uint32_t rate, uint8_t access_mode) {
    effect_config_t c;
    memset(&c, 0, sizeof(c));
    c.inputCfg.samplingRate = rate;
    c.inputCfg.channels = AUDIO_CHANNEL_OUT_STEREO;
    c.inputCfg.format = AUDIO_FORMAT_PCM_16_BIT;
    c.inputCfg.accessMode = EFFECT_BUFFER_ACCESS_READ;
    c.inputCfg.mask = EFFECT_CONFIG_ALL;
    // The output side is copied from the finished input side, and only then gets its own access
    // mode; the other way round the copy would overwrite it.
    c.outputCfg = c.inputCfg;
    c.outputCfg.accessMode = access_mode;
    return c;
}

}  // namespace effects_test
