// libkzowrapper: the "KZO2.0" effect. The audio goes through the outside
// OpenMAX IL component "OMX.zorv.audio.kzo20"; this library owns the
// component and its buffers, chooses the component's mode and gains from the
// preset and the output device, and hides a mode change behind a fade-out,
// a pause and a fade-in of 1200 frames each.
#include <android/log.h>
#include <stdlib.h>
#include <string.h>

#include "effect_common.h"
#include "kzo_context.h"

// Keeps a symbol visible to the loader even when the build hides symbols by default.
#define EXPORT __attribute__((visibility("default")))
#define LOG(prio, ...) __android_log_print(prio, "KZO20", __VA_ARGS__)
#define TRACE(...) LOG(ANDROID_LOG_VERBOSE, __VA_ARGS__)

using namespace effects;

// Indexed by preset number; the component's own mode numbers are shifted against it, so preset 0
// is mode 4 and preset 1 is mode 0. Code that sends a mode must go through this table and not use
// the preset itself.
extern "C" const KzoMode gKzoModes[5] = {
    {"Off", 4}, {"Mode1", 0}, {"Mode2", 1}, {"Mode3", 2}, {"Mode4", 3},
};

namespace {

const char kComponentName[] = "OMX.zorv.audio.kzo20";
// Both indices lie in OpenMAX's vendor range and have no enumerator in the standard headers, hence
// the casts.
constexpr OMX_INDEXTYPE OMX_IndexKzoConfig = OMX_INDEXTYPE(0x7F000000);
constexpr OMX_INDEXTYPE OMX_IndexKzoParam = OMX_INDEXTYPE(0x7F000001);
constexpr uint32_t kModeOff = 4;
// Must equal the length of gKzoModes, because it is the bound checked before the table is indexed.
constexpr uint32_t kPresetCount = 5;
constexpr uint32_t kFadeFrames = 1200;
// 2^28 / 1200 is 223696.2, cut to a whole number. 1200 steps add up to 268435200, which is 256
// short of full gain; after the shift to Q12 a fade-out therefore ends at 0 and a fade-in at 4095
// of 4096.
constexpr int32_t kFadeStep = 223696;  // Q28 gain step per frame
constexpr uint32_t kInitialSamples = 1200;
// 1200 frames x 2 channels x 2 bytes; it has to follow kInitialSamples.
constexpr uint32_t kInitialBufferBytes = 4800;

// Ids found in the first i32 of a parameter. The first can be set and read, the other two can only
// be read; the preset name takes the preset index as a second i32.
enum { KZO_RARAM_CUR_PRESET = 0, KZO_RARAM_GET_NUM_OF_PRESET = 1, KZO_RARAM_GET_PRESET_NAME = 2 };

const effect_descriptor_t kDescriptor = [] {
    effect_descriptor_t d;
    memset(&d, 0, sizeof(d));
    d.type = {0xec7178ec, 0xe5e1, 0x4432, 0xa3f4, {0x46, 0x57, 0xe6, 0x79, 0x52, 0x10}};
    d.uuid = {0x7c892a40, 0xa1ed, 0x11e0, 0xb578, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
    d.apiVersion = EFFECT_CONTROL_API_VERSION;
    // The device flag asks the framework to report the output device. The component is used only
    // after such a report, since Kzo_process copies the audio unchanged until deviceFlag is set.
    d.flags = EFFECT_FLAG_TYPE_INSERT | EFFECT_FLAG_INSERT_FIRST | EFFECT_FLAG_VOLUME_CTRL |
              EFFECT_FLAG_DEVICE_IND;
    d.cpuLoad = 113;
    d.memoryUsage = 25;
    // Copies at most size - 1 bytes; the memset above supplies the closing zero.
    strncpy(d.name, "KZO2.0", sizeof(d.name) - 1);
    strncpy(d.implementor, "ZORV", sizeof(d.implementor) - 1);
    return d;
}();

// Process-wide state: one instance owns the component.
bool gOmxInitialized = false;
// Set by the component's callbacks and consumed by wait_for_cb_event. It is global while the mutex
// guarding it belongs to a context, which works because just the instance that owns the component
// sends requests.
int event_is_done = 0;
// Handed to OMX_GetHandle by address, so it has static storage and is cleared only after the
// handle has been freed.
OMX_CALLBACKTYPE callbacks = {nullptr, nullptr, nullptr};
// The three fade variables carry a ramp from one chunk to the next, as a fade can be longer than a
// chunk.
int32_t gFadeGain = 0;   // Q28
int32_t gFadeStepNow = 0;
uint32_t gFadeCount = 0;

// Logs a text for the error codes from 0x80001000 upwards, using the distance from that base as
// the index: 0x80001003 picks entry 3, "Component is not found". The order of the table is
// therefore fixed. Codes outside it, and the entry without a text, are logged as a number.
void PrintKzoErrorCode(OMX_ERRORTYPE err) {
    static const char *const kTexts[] = {
        "KZO insufficient resources",
        "Error could not be determined",
        "Invalid component name",
        "Component is not found",
        "Invalid component",
        "Invalid one or more parameters",
        "Request function is not implemented",
        "Buffer is under flow",
        "Buffer is over flow",
        "Hardware responce is failed",
        "OMX invalid state",
        "Stream corrupt is found",
        "Port is not compatible",
        "Resource lost",
        "No more indices can be enumerated",
        "Component detected a version mismatch",
        "Component is not ready",
        "Timeout occur",
        "Same state is requested",
        "Resources pre-empted",
        "No responce during allocation",
        nullptr,  // 0x80001015 has no text of its own
        "No responce during stopping",
        "Incorrect state transition",
        "Incorrect state operation",
        "Wrong configure",
        "Unsupported port index",
        "Incorrect port index",
        "Lost one or more buffers",
        "Component is suspended due to loss of resource",
        "Component is suspended due to acquire dynamic resource",
        "Frame error",
        "No found format",
        "Pipe open failed",
        "Pipe creation failed",
        "Chorma table is single",
        "Tunnel mode is not supported",
    };
    uint32_t code = uint32_t(err);
    uint32_t index = code - 0x80001000u;
    if (code >= 0x80001000u && index < sizeof(kTexts) / sizeof(kTexts[0]) && kTexts[index] != nullptr)
        LOG(ANDROID_LOG_ERROR, "%s", kTexts[index]);
    else
        LOG(ANDROID_LOG_ERROR, "ErrorCode 0x%X", code);
}

// Runs in the component's callbacks. The flag is set under the mutex, so a completion that arrives
// before the wait starts is remembered and not lost. Several completions before one wait count as
// one.
void cb_event_complete(KzoContext *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    if (event_is_done == 0) event_is_done = 1;
    pthread_cond_broadcast(&ctx->cond);
    pthread_mutex_unlock(&ctx->mutex);
}

// Forgets a completion signalled before a new request is sent: a late or
// extra callback of an earlier request must not satisfy the next wait.
void reset_cb_event(KzoContext *ctx) {
    // Must run before the request is sent, not after: the callback may come before the sending
    // call returns, and clearing the flag then would leave the waiter blocked.
    pthread_mutex_lock(&ctx->mutex);
    event_is_done = 0;
    pthread_mutex_unlock(&ctx->mutex);
}

// Blocks until a callback has signalled, with no time limit, so it may be called only after a
// request that the component accepted. The flag is tested in a loop because condition variables
// can wake without a signal, and it is cleared on the way out for the next request.
void wait_for_cb_event(KzoContext *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    while (event_is_done == 0) pthread_cond_wait(&ctx->cond, &ctx->mutex);
    event_is_done = 0;
    pthread_mutex_unlock(&ctx->mutex);
}

// Turns component events into a wake-up for the thread in wait_for_cb_event. Command completions,
// errors and unknown events all reach the signal at the end; buffer flag events do not.
OMX_ERRORTYPE Kzo_cb_EventHandler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE event, OMX_U32 data1,
                                  OMX_U32 data2, OMX_PTR) {
    KzoContext *ctx = static_cast<KzoContext *>(app);
    switch (event) {
    case OMX_EventCmdComplete:
        if (data1 == OMX_CommandStateSet)
            TRACE("Kzo_cb_EventHandler OMX_CommandStateSet State:%d", int(data2));
        else
            LOG(ANDROID_LOG_WARN, "Kzo_cb_EventHandler no match parameterParam1 is %d, Param2 is %d",
                int(data1), int(data2));
        break;
    // An error also goes on to the signal, so a waiting thread is released instead of hanging. The
    // waiter learns only that something arrived, not which event it was.
    case OMX_EventError:
        LOG(ANDROID_LOG_ERROR, "Kzo_cb_EventHandler receive error event");
        PrintKzoErrorCode(OMX_ERRORTYPE(data1));
        break;
    case OMX_EventBufferFlag:
        TRACE("Kzo_cb_EventHandler OMX_EventBufferFlag");
        // Leaves without signalling: EmptyDataProc sends buffers marked end-of-stream, and a flag
        // event for them would end its wait before the output buffer is back.
        return OMX_ErrorNone;
    default:
        LOG(ANDROID_LOG_WARN, "Other event %d", int(event));
        break;
    }
    cb_event_complete(ctx);
    return OMX_ErrorNone;
}

// Does not signal. One chunk gives both an emptied input and a filled output, and the waiting code
// counts on the filled output alone; a signal here could wake it before the output is ready.
OMX_ERRORTYPE Kzo_cb_EmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *header) {
    if (header == nullptr) LOG(ANDROID_LOG_ERROR, "EmptyBuffer is NULL");
    return OMX_ErrorNone;
}

// The signal that run_chunks and EmptyDataProc wait for after handing over a buffer pair. It is
// given for an empty or null buffer too, so that the audio thread does not stay blocked.
OMX_ERRORTYPE Kzo_cb_FillBufferDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *header) {
    KzoContext *ctx = static_cast<KzoContext *>(app);
    if (header == nullptr)
        LOG(ANDROID_LOG_ERROR, "FillBuffer is NULL");
    else if (header->nFilledLen == 0)
        TRACE("FillBuffer is no data");
    cb_event_complete(ctx);
    return OMX_ErrorNone;
}

// Sends a state command; true when the component took it (and so will
// report its completion).
bool send_state(KzoContext *ctx, OMX_STATETYPE state, const char *what) {
    // Clears old completions first, so the caller's next wait belongs to this command. Callers
    // wait only when true is returned, since a refused command reports no completion.
    reset_cb_event(ctx);
    OMX_ERRORTYPE err = OMX_SendCommand(ctx->component, OMX_CommandStateSet, state, nullptr);
    if (err != OMX_ErrorNone) {
        LOG(ANDROID_LOG_ERROR, "%s", what);
        PrintKzoErrorCode(err);
        return false;
    }
    return true;
}

// Frees whichever of the four buffers exist. Null slots are skipped, which lets it clean up after
// a partial allocation and makes a second call harmless. A failure is remembered but does not stop
// the loop, and each header is cleared either way, so buffers_ready is false afterwards.
int32_t FreeBuffer(KzoContext *ctx) {
    struct Slot {
        OMX_BUFFERHEADERTYPE **header;
        OMX_U32 port;
        const char *failure;
    };
    const Slot slots[4] = {{&ctx->inBuffer[0], 0, "Free in buffer1 failed"},
                           {&ctx->inBuffer[1], 0, "Free in buffer2 failed"},
                           {&ctx->outBuffer[0], 1, "Free out buffer1 failed"},
                           {&ctx->outBuffer[1], 1, "Free out buffer2 failed"}};
    int32_t result = 0;
    for (const Slot &s : slots) {
        if (*s.header == nullptr) continue;
        OMX_ERRORTYPE err = OMX_FreeBuffer(ctx->component, s.port, *s.header);
        if (err != OMX_ErrorNone) {
            LOG(ANDROID_LOG_ERROR, "%s", s.failure);
            PrintKzoErrorCode(err);
            result = kErrInvalid;
        }
        *s.header = nullptr;
    }
    return result;
}

// Allocates the two input and two output buffers; on a failure the ones
// already allocated are freed again, so no header is left half set.
int32_t AllocateBuffer(KzoContext *ctx, uint32_t bytes) {
    struct Slot {
        OMX_BUFFERHEADERTYPE **header;
        OMX_U32 port;
        const char *failure;
    };
    const Slot slots[4] = {{&ctx->inBuffer[0], 0, "Allocate in buffer1 failed"},
                           {&ctx->inBuffer[1], 0, "Allocate in buffer2 failed"},
                           {&ctx->outBuffer[0], 1, "Allocate out buffer1 failed"},
                           {&ctx->outBuffer[1], 1, "Allocate out buffer2 failed"}};
    for (const Slot &s : slots) {
        OMX_ERRORTYPE err = OMX_AllocateBuffer(ctx->component, s.header, s.port, nullptr, bytes);
        // A null header is treated as a failure even when the call reports success; the code
        // logged is then 0x0.
        if (err != OMX_ErrorNone || *s.header == nullptr) {
            *s.header = nullptr;
            LOG(ANDROID_LOG_ERROR, "%s", s.failure);
            PrintKzoErrorCode(err);
            FreeBuffer(ctx);
            return kErrNoDevice;
        }
    }
    return 0;
}

bool buffers_ready(const KzoContext *ctx) {
    return ctx->inBuffer[0] && ctx->inBuffer[1] && ctx->outBuffer[0] && ctx->outBuffer[1];
}

// Drains the component before a state change: both buffer pairs are passed through once, the
// inputs empty and marked end-of-stream. It returns an error if a buffer is missing or refused;
// both callers log that and carry on with the shutdown.
int32_t EmptyDataProc(KzoContext *ctx) {
    if (!buffers_ready(ctx)) return kErrInvalid;
    for (OMX_BUFFERHEADERTYPE *in : ctx->inBuffer) {
        in->nFilledLen = 0;
        in->nOffset = 0;
        in->nFlags = OMX_BUFFERFLAG_EOS;
    }
    const char *empty_failure[2] = {"Kzo_release OMX_EmptyThisBuffer1 failed",
                                    "Kzo_release OMX_EmptyThisBuffer2 failed"};
    for (int i = 0; i < 2; ++i) {
        reset_cb_event(ctx);
        OMX_ERRORTYPE err = OMX_EmptyThisBuffer(ctx->component, ctx->inBuffer[i]);
        if (err != OMX_ErrorNone) {
            LOG(ANDROID_LOG_ERROR, "%s", empty_failure[i]);
            PrintKzoErrorCode(err);
            return kErrInvalid;
        }
        err = OMX_FillThisBuffer(ctx->component, ctx->outBuffer[i]);
        if (err != OMX_ErrorNone) {
            LOG(ANDROID_LOG_WARN, "Kzo_release OMX_FillThisBuffer failed");
            PrintKzoErrorCode(err);
            return kErrInvalid;
        }
        // An output buffer comes back for each pair, so the pairs go through one after the other
        // and the second is not sent before the first is done.
        wait_for_cb_event(ctx);
        ctx->outBuffer[i]->nFilledLen = 0;
    }
    return 0;
}

// Derives the gains and the flag from omxConfig.mode. Code that changes the mode writes that field
// first and then calls Kzo_configure, which runs this and sends the whole structure.
void set_mode_gains(KzoContext *ctx) {
    if (ctx->omxConfig.mode == kModeOff) {
        ctx->omxConfig.gainA = 32767;
        ctx->omxConfig.gainB = 2906;
        ctx->omxConfig.flag = 2;
    } else {
        ctx->omxConfig.gainA = 14636;
        ctx->omxConfig.gainB = 32767;
        ctx->omxConfig.flag = 0;
    }
}

// Checks and stores a configuration, then sends rate, mode and gains to the component. It is also
// the way to send a new mode: callers set omxConfig.mode and pass the context's own config again.
int32_t Kzo_configure(KzoContext *ctx, const effect_config_t *config) {
    TRACE("Kzo_configure start");
    if (ctx == nullptr) {
        LOG(ANDROID_LOG_ERROR, "Invalid argument: pContext != NULL");
        return kErrInvalid;
    }
    if (config == nullptr) {
        LOG(ANDROID_LOG_ERROR, "Invalid argument: pConfig != NULL");
        return kErrInvalid;
    }
    // An instance that does not own the component answers success here, and the given
    // configuration is neither checked nor stored.
    if (!ctx->componentFlag) return 0;
    const buffer_config_t &in = config->inputCfg;
    const buffer_config_t &out = config->outputCfg;
    const char *failure = nullptr;
    // The same tests in the same order as config_is_acceptable, spelled out so that the first one
    // to fail can be logged by name. A rejected configuration leaves the stored one as it was.
    if (in.samplingRate != out.samplingRate)
        failure = "Invalid argument: pConfig->inputCfg.samplingRate == pConfig->outputCfg.samplingRate";
    else if (in.channels != out.channels)
        failure = "Invalid argument: pConfig->inputCfg.channels == pConfig->outputCfg.channels";
    else if (in.format != out.format)
        failure = "Invalid argument: pConfig->inputCfg.format == pConfig->outputCfg.format";
    else if (in.channels != AUDIO_CHANNEL_OUT_STEREO)
        failure = "Invalid argument: pConfig->inputCfg.channels == AUDIO_CHANNEL_OUT_STEREO";
    else if (out.accessMode != EFFECT_BUFFER_ACCESS_WRITE && out.accessMode != EFFECT_BUFFER_ACCESS_ACCUMULATE)
        failure = "Invalid argument: pConfig->outputCfg.accessMode == EFFECT_BUFFER_ACCESS_WRITE || "
                  "pConfig->outputCfg.accessMode == EFFECT_BUFFER_ACCESS_ACCUMULATE";
    else if (in.format != AUDIO_FORMAT_PCM_16_BIT)
        failure = "Invalid argument: pConfig->inputCfg.format == AUDIO_FORMAT_PCM_16_BIT";
    if (failure != nullptr) {
        LOG(ANDROID_LOG_ERROR, "%s", failure);
        return kErrInvalid;
    }
    // Reset, device and preset changes pass ctx->config itself, and memcpy must not be given
    // overlapping areas.
    if (&ctx->config != config) memcpy(&ctx->config, config, sizeof(*config));
    ctx->omxConfig.samplingRate = config->inputCfg.samplingRate;
    set_mode_gains(ctx);
    OMX_ERRORTYPE err = OMX_SetConfig(ctx->component, OMX_IndexKzoConfig, &ctx->omxConfig);
    if (err != OMX_ErrorNone) {
        LOG(ANDROID_LOG_ERROR, "OMX_SetConfig failed");
        PrintKzoErrorCode(err);
        return kErrInvalid;
    }
    return 0;
}

// Tears down a half-built component after a failed set-up.
void abandon_component(KzoContext *ctx) {
    // The buffers go first, while the handle they were allocated from still exists.
    FreeBuffer(ctx);
    if (ctx->component != nullptr) OMX_FreeHandle(ctx->component);
    ctx->component = nullptr;
}

// Brings the component from Loaded over Idle to Executing and makes this instance its owner.
// Repeating it on the owner keeps the component and resets the stored configuration, preset and
// fade flags. A second instance also gets 0 while another owns the component, but its
// componentFlag stays 0 and Kzo_process refuses it.
int32_t Kzo_init(KzoContext *ctx) {
    TRACE("Kzo_init start");
    default_config(&ctx->config);
    ctx->preset = 0;
    ctx->fadeFlags = 0;
    // Done once per context, because initialising a live mutex again is undefined. It has to come
    // before OMX_GetHandle, as the callbacks lock this mutex.
    if (!ctx->syncReady) {
        pthread_cond_init(&ctx->cond, nullptr);
        pthread_mutex_init(&ctx->mutex, nullptr);
        ctx->syncReady = 1;
    }
    callbacks.EventHandler = Kzo_cb_EventHandler;
    callbacks.EmptyBufferDone = Kzo_cb_EmptyBufferDone;
    callbacks.FillBufferDone = Kzo_cb_FillBufferDone;

    if (gOmxInitialized) {
        // Another instance (or this one) already owns the component.
        ctx->state = STATE_INIT;
        return 0;
    }
    OMX_ERRORTYPE err = OMX_Init();
    if (err != OMX_ErrorNone) {
        LOG(ANDROID_LOG_ERROR, "OMX_Init() failed");
        PrintKzoErrorCode(err);
        return kErrNoDevice;
    }
    err = OMX_GetHandle(&ctx->component, const_cast<OMX_STRING>(kComponentName), ctx, &callbacks);
    if (err != OMX_ErrorNone || ctx->component == nullptr) {
        ctx->component = nullptr;
        LOG(ANDROID_LOG_ERROR, "OMX_GetHandle failed");
        PrintKzoErrorCode(err);
        return kErrNoDevice;
    }
    // The command is sent but not waited for yet: OpenMAX completes the move from Loaded to Idle
    // only when the buffers have been allocated, so a wait at this point would never end.
    if (!send_state(ctx, OMX_StateIdle, "OMX_SendCommand(OMX_StateIdle) failed")) {
        abandon_component(ctx);
        return kErrNoDevice;
    }
    ctx->omxParam.bits = 16;
    // Fits the 4800-byte buffers allocated below, and is the value run_chunks compares the frame
    // count with.
    ctx->omxParam.samplesPerBuffer = kInitialSamples;
    err = OMX_SetParameter(ctx->component, OMX_IndexKzoParam, &ctx->omxParam);
    if (err != OMX_ErrorNone) {
        LOG(ANDROID_LOG_ERROR, "OMX_SetParameter() failed");
        PrintKzoErrorCode(err);
        abandon_component(ctx);
        return kErrNoDevice;
    }
    ctx->omxConfig.samplingRate = 44100;
    ctx->omxConfig.gainA = 14636;
    // Agrees with preset 0 set above, whose mode in the table is also 4.
    ctx->omxConfig.mode = kModeOff;
    Kzo_configure(ctx, &ctx->config);
    if (AllocateBuffer(ctx, kInitialBufferBytes) != 0) {
        // Without its buffers the component never reaches Idle.
        abandon_component(ctx);
        return kErrNoDevice;
    }
    // Completion of the Idle command sent above, possible now that the buffers exist.
    wait_for_cb_event(ctx);
    if (!send_state(ctx, OMX_StateExecuting, "OMX_SendCommand(OMX_StateExecuting) failed")) {
        abandon_component(ctx);
        return kErrNoDevice;
    }
    wait_for_cb_event(ctx);
    // Set only once Executing has been requested and waited for. After a failed set-up the flag is
    // still 0, so EffectRelease does not try to shut down a component that is gone.
    ctx->componentFlag = 1;
    gOmxInitialized = true;
    ctx->state = STATE_INIT;
    TRACE("Kzo_init end");
    return 0;
}

// Takes the component back from Executing over Idle to Loaded and frees it, which lets another
// instance become the owner. Failures on the way are logged and the shutdown goes on; each wait is
// skipped when its command was refused.
int32_t Kzo_release(KzoContext *ctx) {
    TRACE("Kzo_release start");
    if (EmptyDataProc(ctx) != 0) LOG(ANDROID_LOG_ERROR, "EmptyDataProc failed ");
    if (send_state(ctx, OMX_StateIdle, "OMX_SendCommand(OMX_StateIdle) failed")) wait_for_cb_event(ctx);
    // The mirror of the set-up: OpenMAX completes the move from Idle to Loaded only after the
    // buffers are freed, so the command goes out first, then the buffers are freed, and only then
    // comes the wait.
    bool loaded = send_state(ctx, OMX_StateLoaded, "OMX_SendCommand(OMX_StateLoaded) failed");
    if (FreeBuffer(ctx) != 0) LOG(ANDROID_LOG_ERROR, "FreeBuffer failed");
    if (loaded) wait_for_cb_event(ctx);
    OMX_ERRORTYPE err = OMX_FreeHandle(ctx->component);
    if (err != OMX_ErrorNone) {
        LOG(ANDROID_LOG_ERROR, "Kzo_release failed");
        PrintKzoErrorCode(err);
        return kErrInvalid;
    }
    ctx->component = nullptr;
    ctx->componentFlag = 0;
    gOmxInitialized = false;
    memset(&callbacks, 0, sizeof(callbacks));
    // Destroyed after the handle is freed, since callbacks use both objects. Clearing syncReady
    // lets a later Kzo_init create them again.
    pthread_mutex_destroy(&ctx->mutex);
    pthread_cond_destroy(&ctx->cond);
    ctx->syncReady = 0;
    ctx->state = STATE_UNINIT;
    TRACE("Kzo_release end");
    return 0;
}

// Switches the component to another buffer size by taking it down to Loaded and up again, which
// replaces all four buffers. It runs on the audio path but only when the frame count no longer
// fits: 1024 frames select 512, 2400 select 1200, and 1000 is refused before anything is touched.
int32_t ChangeSampleCnt(KzoContext *ctx, uint32_t frames) {
    uint32_t samples;
    // 1200 is tried first, so a count divisible by both sizes gets the larger one.
    if (frames % 1200 == 0) {
        samples = 1200;
    } else if (frames % 512 == 0) {
        samples = 512;
    } else {
        LOG(ANDROID_LOG_ERROR, "Invalid sample count %d", frames);
        return kErrInvalid;
    }
    TRACE("In sample = %d, lib sample = %d", frames, samples);
    if (EmptyDataProc(ctx) != 0) LOG(ANDROID_LOG_ERROR, "EmptyDataProc failed ");
    if (send_state(ctx, OMX_StateIdle, "OMX_SendCommand(OMX_StateIdle) failed")) wait_for_cb_event(ctx);
    bool loaded = send_state(ctx, OMX_StateLoaded, "OMX_SendCommand(OMX_StateLoaded) failed");
    if (FreeBuffer(ctx) != 0) LOG(ANDROID_LOG_ERROR, "FreeBuffer failed");
    if (loaded) wait_for_cb_event(ctx);
    ctx->omxParam.bits = 16;
    // Recorded before the new buffers exist. If a later step fails, the size may already match the
    // next call, and the buffers_ready check in run_chunks is what stops that call.
    ctx->omxParam.samplesPerBuffer = samples;
    OMX_ERRORTYPE err = OMX_SetParameter(ctx->component, OMX_IndexKzoParam, &ctx->omxParam);
    if (err != OMX_ErrorNone) {
        LOG(ANDROID_LOG_ERROR, "OMX_SetParameter() failed");
        PrintKzoErrorCode(err);
        return kErrNoDevice;
    }
    // As in Kzo_init, the wait for Idle has to follow the allocation.
    if (!send_state(ctx, OMX_StateIdle, "OMX_SendCommand(OMX_StateIdle) failed")) return kErrInvalid;
    // 4 bytes per stereo frame: 512 samples need 2048 bytes, 1200 need 4800.
    int32_t rc = AllocateBuffer(ctx, samples * 4);
    if (rc != 0) {
        LOG(ANDROID_LOG_WARN, "AllocateBuffer failed");
        return rc;
    }
    wait_for_cb_event(ctx);
    if (!send_state(ctx, OMX_StateExecuting, "OMX_SendCommand(OMX_StateExecuting) failed")) return kErrInvalid;
    wait_for_cb_event(ctx);
    return 0;
}

// Applies the current fade phase to one chunk of interleaved stereo, in place. KZO_FADE_START
// loads the start gain and step; without it the ramp goes on from the globals. On return either
// KZO_FADE_DONE or KZO_FADE_CONTINUE is set, and fade_transition acts on the former.
int32_t AdjustFadeVol(KzoContext *ctx, int16_t *samples, uint32_t frames) {
    if (ctx->fadeFlags & KZO_FADE_START) {
        if (ctx->fadeFlags & KZO_FADE_OUT) {
            // Full gain, 1.0 in Q28, which becomes 4096 in Q12.
            gFadeGain = 0x10000000;
            gFadeStepNow = -kFadeStep;
        } else if (ctx->fadeFlags & KZO_FADE_SILENCE) {
            gFadeGain = 0;
            gFadeStepNow = 0;
        } else if (ctx->fadeFlags & KZO_FADE_IN) {
            gFadeGain = 0;
            gFadeStepNow = kFadeStep;
        } else {
            LOG(ANDROID_LOG_ERROR, "Fade type is invalid");
            return kErrInvalid;
        }
    }
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t gain = gFadeGain >> 16;  // Q12
        for (int ch = 0; ch < 2; ++ch) {
            // Fits 32 bits: the largest magnitude is 32768 x 4096 = 2^27. At that gain -32768
            // gives exactly -0x8000000, passes the clamp and comes out of the shift unchanged.
            int32_t product = int32_t(samples[2 * i + ch]) * gain;
            if (product > 0x7FFFFFF)
                samples[2 * i + ch] = 32767;
            else if (product < -0x8000000)
                samples[2 * i + ch] = -32768;
            else
                samples[2 * i + ch] = int16_t(product >> 12);
        }
        // The gain moves for 1200 frames and is then held to the end of the chunk. Counting from 0
        // in chunks of 512, the third begins at 1024, so its first 176 frames still step and the
        // other 336 keep the final gain.
        if (uint64_t(i) + gFadeCount < kFadeFrames) gFadeGain += gFadeStepNow;
    }
    gFadeCount += frames;
    // KZO_FADE_START has to go, or the next chunk would begin the ramp again. The phase bit stays,
    // because fade_transition needs it.
    ctx->fadeFlags &= ~uint32_t(KZO_FADE_START | KZO_FADE_DONE | KZO_FADE_CONTINUE);
    if (gFadeCount >= kFadeFrames) {
        TRACE("Fade done 0x%X", ctx->fadeFlags);
        gFadeCount = 0;
        ctx->fadeFlags |= KZO_FADE_DONE;
    } else {
        TRACE("Keep vol value for next frame");
        ctx->fadeFlags |= KZO_FADE_CONTINUE;
    }
    return 0;
}

// Moves to the next phase once the last one is done: fade-out, silence, fade-in, then no fade at
// all. With 1200-frame buffers each phase takes one chunk; with 512-frame buffers it takes three.
void fade_transition(KzoContext *ctx) {
    if (!(ctx->fadeFlags & KZO_FADE_DONE)) return;
    if (ctx->fadeFlags & KZO_FADE_OUT) {
        // The mode changes here, when the output has faded to nothing and before the silent phase
        // starts. The preset is read now and not when the fade began, so the last one chosen
        // during the fade-out wins.
        ctx->omxConfig.mode = gKzoModes[ctx->preset].mode;
        TRACE("Change mode to %d", int(ctx->omxConfig.mode));
        if (Kzo_configure(ctx, &ctx->config) != 0) LOG(ANDROID_LOG_ERROR, "Kzo_configure failed");
        ctx->fadeFlags = KZO_FADE_START | KZO_FADE_SILENCE;
    } else if (ctx->fadeFlags & KZO_FADE_SILENCE) {
        ctx->fadeFlags = KZO_FADE_START | KZO_FADE_IN;
    } else if (ctx->fadeFlags & KZO_FADE_IN) {
        // With no phase bit left run_chunks skips the fade, and the samples pass at full gain
        // instead of the 4095 of 4096 the ramp ends on.
        ctx->fadeFlags = 0;
    }
}

// Sends the audio through the component one buffer at a time, waiting for each reply. The output
// must arrive zeroed, as a short reply leaves the rest of its chunk untouched. Zero frames fit any
// buffer size and skip the loop.
int32_t run_chunks(KzoContext *ctx, const int16_t *input, int16_t *output, uint32_t frames) {
    if (frames % ctx->omxParam.samplesPerBuffer != 0) {
        TRACE("Change sample count");
        if (ChangeSampleCnt(ctx, frames) != 0) {
            LOG(ANDROID_LOG_ERROR, "Smaple count(%d) is invalid for KZO", frames);
            return kErrInvalid;
        }
    }
    // A failed size change can leave the context without buffers, and the loop below uses their
    // headers directly.
    if (!buffers_ready(ctx)) return kErrInvalid;
    uint32_t spb = ctx->omxParam.samplesPerBuffer;
    for (uint32_t start = 0; start < frames; start += spb) {
        uint32_t chunk = frames - start < spb ? frames - start : spb;
        uint32_t bytes = chunk * 4;
        const int16_t *in = input + size_t(start) * 2;
        // Pair 0 carries all the audio; pair 1 is sent only by EmptyDataProc.
        OMX_BUFFERHEADERTYPE *ib = ctx->inBuffer[0];
        OMX_BUFFERHEADERTYPE *ob = ctx->outBuffer[0];
        if (ib->nAllocLen < bytes) return kErrInvalid;
        // The fade works on the component's copy of the chunk: the caller's
        // input stays as it was.
        memcpy(ib->pBuffer, in, bytes);
        // Runs before the fade, so a phase that ended with the previous chunk is replaced before
        // this chunk is scaled.
        fade_transition(ctx);
        if (ctx->fadeFlags & (KZO_FADE_OUT | KZO_FADE_SILENCE | KZO_FADE_IN)) {
            int32_t rc = AdjustFadeVol(ctx, reinterpret_cast<int16_t *>(ib->pBuffer), chunk);
            if (rc != 0) {
                LOG(ANDROID_LOG_ERROR, "AdjustFadeVol failed");
                return rc;
            }
        }
        ib->nFilledLen = bytes;
        ib->nOffset = 0;
        ib->nFlags = 0;
        // Cleared before either buffer is handed over, as the fill callback may come before
        // OMX_FillThisBuffer returns.
        reset_cb_event(ctx);
        OMX_ERRORTYPE err = OMX_EmptyThisBuffer(ctx->component, ib);
        if (err != OMX_ErrorNone) {
            LOG(ANDROID_LOG_ERROR, "OMX_EmptyThisBuffer failed");
            PrintKzoErrorCode(err);
            return kErrInvalid;
        }
        err = OMX_FillThisBuffer(ctx->component, ob);
        if (err != OMX_ErrorNone) {
            LOG(ANDROID_LOG_ERROR, "OMX_FillThisBuffer failed");
            PrintKzoErrorCode(err);
            return kErrInvalid;
        }
        wait_for_cb_event(ctx);
        // Take at most one chunk from the reply, and only what lies inside
        // the buffer; the rest of the chunk stays silent.
        uint64_t len = ob->nFilledLen;
        // An offset past the end leaves no room and copies nothing. With 4800 bytes allocated,
        // offset 4000 and a reported length of 2000, just 800 bytes are taken.
        uint64_t room = ob->nOffset <= ob->nAllocLen ? uint64_t(ob->nAllocLen) - ob->nOffset : 0;
        if (len > room) len = room;
        if (len > bytes) len = bytes;
        memcpy(output + size_t(start) * 2, ob->pBuffer + ob->nOffset, size_t(len));
        ib->nFilledLen = 0;
        ob->nFilledLen = 0;
    }
    return 0;
}

}  // namespace

extern "C" {

// Processes one buffer into a temporary one and then writes that to the output by the configured
// access mode. The detour keeps the accumulate mode correct and lets input and output be the same
// memory. On an error from run_chunks the output is left as it was.
static int32_t Kzo_process(effect_handle_t self, audio_buffer_t *in, audio_buffer_t *out) {
    KzoContext *ctx = reinterpret_cast<KzoContext *>(self);
    if (ctx == nullptr || in == nullptr || out == nullptr || in->raw == nullptr || out->raw == nullptr ||
        in->frameCount != out->frameCount || ctx->state == STATE_UNINIT || !ctx->componentFlag)
        return kErrInvalid;
    uint32_t frames = in->frameCount;
    // Zeroed, so parts the component does not fill are silent. The 2 extra samples keep the size
    // above zero for an empty buffer, where calloc could return null and look like a failure.
    int16_t *temp = static_cast<int16_t *>(calloc(size_t(frames) * 2 + 2, sizeof(int16_t)));
    if (temp == nullptr) return kErrInvalid;
    // Until the first EFFECT_CMD_SET_DEVICE the audio is passed through without the component.
    if (!ctx->deviceFlag) {
        memcpy(temp, in->s16, size_t(frames) * 4);
    } else {
        int32_t rc = run_chunks(ctx, in->s16, temp, frames);
        if (rc != 0) {
            free(temp);
            return rc;
        }
    }
    write_output(out->s16, temp, frames * 2, ctx->config.outputCfg.accessMode);
    free(temp);
    // Checked after the output is written: a disabled instance still delivers this buffer, and the
    // return value tells the caller that the effect is off.
    if (ctx->state == STATE_INIT) {
        TRACE("KZO is disabled...");
        return kErrNoData;
    }
    return 0;
}

}  // extern "C"

namespace {

// Selects a preset. Depending on the state the new mode is stored for later, faded in by the audio
// path, or sent at once.
int32_t Kzo_setParameter(KzoContext *ctx, const ParamSet &p) {
    int32_t id;
    if (!param_i32(p.param, p.psize, 0, &id)) return kErrInvalid;
    if (id != KZO_RARAM_CUR_PRESET) {
        LOG(ANDROID_LOG_ERROR, "Kzo_setParameter() no cmd found %d", id);
        return kErrInvalid;
    }
    uint16_t preset;
    if (!value_u16(p.value, p.vsize, 0, &preset)) return kErrInvalid;
    if (preset >= kPresetCount) {
        LOG(ANDROID_LOG_ERROR, "Kzo_setParameter() invalid preset %d", preset);
        return kErrInvalid;
    }
    // The current device forces the Off mode, so only the choice is kept. EFFECT_CMD_SET_DEVICE
    // applies it when a supported device returns.
    if (ctx->offModeLock) {
        TRACE("Kzo_setParameter only store new mode because of offModeLock");
        ctx->preset = preset;
        return 0;
    }
    TRACE("Kzo_setParameter new mode:%s, %d", gKzoModes[preset].name, preset);
    if (ctx->state == STATE_ACTIVE) {
        // Only marks the start: the fade runs in run_chunks, and the mode is sent by
        // fade_transition after the fade-out. A direct change would be heard as a jump.
        ctx->fadeFlags = KZO_FADE_START | KZO_FADE_OUT;
    } else {
        ctx->omxConfig.mode = gKzoModes[preset].mode;
        if (Kzo_configure(ctx, &ctx->config) != 0) return kErrNoDevice;
    }
    ctx->preset = preset;
    return 0;
}

// Copies bytes, so the reply needs no alignment. The caller must have checked that vcap holds
// sizeof(T), and sets vsize itself.
template <typename T>
void put(ParamGet &p, T value) {
    memcpy(p.value, &value, sizeof(T));
}

// Writes the requested value into the reply and its length into p.vsize. On an error vsize is
// still 0 from param_get_begin.
int32_t Kzo_getParameter(KzoContext *ctx, ParamGet &p) {
    int32_t id;
    if (!param_i32(p.param, p.psize, 0, &id)) return kErrInvalid;
    switch (id) {
    case KZO_RARAM_CUR_PRESET:
    case KZO_RARAM_GET_NUM_OF_PRESET:
        if (p.vcap < 2) {
            LOG(ANDROID_LOG_ERROR, "Kzo_getParameter() invalid param %d", id);
            return kErrInvalid;
        }
        put<uint16_t>(p, uint16_t(id == KZO_RARAM_CUR_PRESET ? ctx->preset : kPresetCount));
        p.vsize = 2;
        return 0;
    case KZO_RARAM_GET_PRESET_NAME: {
        // Keeps -1 when the request carries no second i32, so the log below shows a defined
        // number.
        int32_t index = -1;
        bool has = param_i32(p.param, p.psize, 1, &index);
        if (!has || index < 0 || index >= int32_t(kPresetCount)) {
            LOG(ANDROID_LOG_ERROR, "KZO_RARAM_GET_PRESET_NAME invalid param2 %d", index);
            return kErrInvalid;
        }
        const char *name = gKzoModes[index].name;
        // Counts the closing zero: "Off" needs 4 bytes and "Mode1" needs 6. A smaller room is an
        // error; the name is not cut.
        uint32_t need = uint32_t(strlen(name)) + 1;
        if (p.vcap < need) {
            LOG(ANDROID_LOG_ERROR, "KZO_RARAM_GET_PRESET_NAME invalid size %d, preset %d, need size %d", p.vcap,
                index, need);
            return kErrInvalid;
        }
        memcpy(p.value, name, need);
        p.vsize = need;
        return 0;
    }
    default:
        LOG(ANDROID_LOG_ERROR, "Kzo_getParameter() no cmd found %d", id);
        return kErrInvalid;
    }
}

// Compares the whole value, not single bits, so a mask that combines two of these devices does not
// match and gets the Off mode.
bool device_takes_effect(uint32_t device) {
    return device == AUDIO_DEVICE_OUT_SPEAKER || device == AUDIO_DEVICE_OUT_WIRED_HEADSET ||
           device == AUDIO_DEVICE_OUT_WIRED_HEADPHONE || device == AUDIO_DEVICE_OUT_BLUETOOTH_A2DP;
}

}  // namespace

extern "C" {

// Dispatches the framework's commands. For init, configure and the parameter commands the return
// value says whether the request was well formed, while the outcome of the operation stands in the
// reply; a caller has to look at both.
static int32_t Kzo_command(effect_handle_t self, uint32_t code, uint32_t cmd_size, void *cmd,
                           uint32_t *reply_size, void *reply) {
    KzoContext *ctx = reinterpret_cast<KzoContext *>(self);
    TRACE("Kzo_command command %d cmdSize %d", code, cmd_size);
    if (ctx == nullptr) return kErrInvalid;
    switch (code) {
    case EFFECT_CMD_INIT:
        if (!reply_is(reply_size, reply, 4)) return kErrInvalid;
        put_reply_i32(reply, Kzo_init(ctx));
        return 0;
    case EFFECT_CMD_CONFIGURE: {
        effect_config_t config;
        // Parsed into a local copy, so ctx->config changes only after Kzo_configure has accepted
        // the values.
        if (!config_command(cmd_size, cmd, reply_size, reply, &config)) return kErrInvalid;
        put_reply_i32(reply, Kzo_configure(ctx, &config));
        return 0;
    }
    case EFFECT_CMD_RESET:
        (void)Kzo_configure(ctx, &ctx->config);
        return 0;
    case EFFECT_CMD_ENABLE:
    case EFFECT_CMD_DISABLE:
        return enable_command(code, &ctx->state, reply_size, reply);
    case EFFECT_CMD_SET_PARAM: {
        ParamSet p;
        if (!param_set_view(cmd_size, cmd, &p) || !reply_is(reply_size, reply, 4)) return kErrInvalid;
        put_reply_i32(reply, Kzo_setParameter(ctx, p));
        return 0;
    }
    case EFFECT_CMD_GET_PARAM: {
        ParamGet p;
        if (!param_get_begin(cmd_size, cmd, reply_size, reply, &p)) return kErrInvalid;
        int32_t status = Kzo_getParameter(ctx, p);
        // Called for a failed get as well: the status goes into the reply header, with a value
        // size of 0.
        param_get_end(&p, status, reply_size, reply);
        return 0;
    }
    case EFFECT_CMD_SET_DEVICE: {
        if (cmd == nullptr || cmd_size != 4 || !reply_is(reply_size, reply, 4)) return kErrInvalid;
        uint32_t device;
        memcpy(&device, cmd, 4);
        if (device_takes_effect(device)) {
            TRACE("Selected KZO mode applies to this device.");
            // Picks up a preset stored while the lock was on. If preset 2 was chosen on an
            // unsupported device, changing to the speaker sends mode 1 here, directly and without
            // a fade.
            ctx->omxConfig.mode = gKzoModes[ctx->preset].mode;
            ctx->offModeLock = 0;
        } else {
            TRACE("KZO OFF applies to this device forcibly.");
            // ctx->preset is left alone, so the user's choice can still be read and returns with
            // the next supported device.
            ctx->omxConfig.mode = kModeOff;
            ctx->offModeLock = 1;
        }
        // From here on Kzo_process uses the component. This holds for unsupported devices too,
        // where the component runs in its Off mode.
        ctx->deviceFlag = 1;
        if (Kzo_configure(ctx, &ctx->config) != 0) {
            LOG(ANDROID_LOG_ERROR, "Kzo_configure failed");
            return kErrNoDevice;
        }
        put_reply_i32(reply, 0);
        return 0;
    }
    case EFFECT_CMD_SET_VOLUME:
        return unity_volume_reply(cmd_size, cmd, reply_size, reply) ? 0 : kErrInvalid;
    case EFFECT_CMD_SET_AUDIO_MODE:
        return 0;
    default:
        LOG(ANDROID_LOG_WARN, "Kzo_command invalid command %d", code);
        return kErrInvalid;
    }
}

static int32_t Kzo_getdescriptor(effect_handle_t self, effect_descriptor_t *descriptor) {
    if (self == nullptr || descriptor == nullptr) return kErrInvalid;
    *descriptor = kDescriptor;
    return 0;
}

// The slots are positional. The last one, for a reverse stream, is null because this effect has
// none.
const struct effect_interface_s gKzoInterface = {Kzo_process, Kzo_command, Kzo_getdescriptor, nullptr};

EXPORT int32_t EffectQueryNumberEffects(uint32_t *pNumEffects) { return query_number_effects(pNumEffects); }

EXPORT int32_t EffectQueryEffect(uint32_t index, effect_descriptor_t *pDescriptor) {
    return query_effect(index, kDescriptor, pDescriptor);
}

// Creates only the context; the component is opened later by EFFECT_CMD_INIT. Until then the state
// is STATE_UNINIT and Kzo_process refuses to run.
EXPORT int32_t EffectCreate(const effect_uuid_t *uuid, int32_t sessionId, int32_t ioId, effect_handle_t *pHandle) {
    (void)ioId;
    if (uuid == nullptr || pHandle == nullptr || !uuid_equal(uuid, &kDescriptor.uuid)) return kErrInvalid;
    TRACE("EffectCreate start session %d", sessionId);
    // The zeroed memory matters: null buffer headers and cleared flags are what FreeBuffer,
    // Kzo_init and EffectRelease test.
    KzoContext *ctx = static_cast<KzoContext *>(calloc(1, sizeof(KzoContext)));
    if (ctx == nullptr) return kErrNoDevice;
    // The interface pointer is the first member, so the context's address can serve as the handle
    // through which the framework makes its calls.
    ctx->itfe = &gKzoInterface;
    ctx->state = STATE_UNINIT;
    *pHandle = reinterpret_cast<effect_handle_t>(ctx);
    TRACE("EffectCreate end");
    return 0;
}

// The owner shuts the component down, and Kzo_release also destroys the mutex and condition
// variable. An instance that was initialised without getting the component has just those two to
// destroy, and one that never saw EFFECT_CMD_INIT has neither.
EXPORT int32_t EffectRelease(effect_handle_t handle) {
    KzoContext *ctx = reinterpret_cast<KzoContext *>(handle);
    if (ctx == nullptr) return kErrInvalid;
    TRACE("EffectRelease start");
    if (ctx->componentFlag) {
        if (Kzo_release(ctx) != 0) {
            LOG(ANDROID_LOG_WARN, "Kzo_Release failed");
            return kErrNoDevice;
        }
    } else if (ctx->syncReady) {
        pthread_mutex_destroy(&ctx->mutex);
        pthread_cond_destroy(&ctx->cond);
    }
    free(ctx);
    TRACE("EffectRelease end");
    return 0;
}

EXPORT int32_t EffectGetDescriptor(const effect_uuid_t *uuid, effect_descriptor_t *pDescriptor) {
    if (uuid == nullptr || pDescriptor == nullptr || !uuid_equal(uuid, &kDescriptor.uuid)) return kErrInvalid;
    *pDescriptor = kDescriptor;
    return 0;
}

// The framework finds the library by this symbol name, so it must not be renamed. The fields are
// positional and must keep the order of audio_effect_library_t.
EXPORT audio_effect_library_t AELI = {
    AUDIO_EFFECT_LIBRARY_TAG,
    EFFECT_LIBRARY_API_VERSION,
    "Effect kzowrapper Library",
    "ZORV",
    EffectQueryNumberEffects,
    EffectQueryEffect,
    EffectCreate,
    EffectRelease,
    EffectGetDescriptor,
};

}  // extern "C"
