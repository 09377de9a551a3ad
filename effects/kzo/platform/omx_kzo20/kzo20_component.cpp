// Stand-in for the platform's "OMX.zorv.audio.kzo20" audio component, for
// tests on the host. It implements the OpenMAX IL component interface
// directly (registered with and loaded by the Bellagio core): input on port
// 0, output on port 1, a vendor parameter (0x7F000001) with the samples per
// buffer and a vendor configuration (0x7F000000) with rate, gains, flag and
// mode. Processing is a plain gain per mode. Every call is journalled and a
// few faults can be switched on.
//
// One worker thread owns the state machine and the buffer queues, so
// callbacks never run on the caller's thread. A zero-length end-of-stream
// input waits, like any input, until an output buffer is queued.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <bellagio/omx_base_component.h>
#include <bellagio/st_static_component_loader.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzo20_test_control.h"

// Marks the symbols that must stay visible in the shared library even when it is built with hidden
// visibility, because the loader and the tests reach them from outside.
#define EXPORT __attribute__((visibility("default")))

namespace {

const char kName[] = "OMX.zorv.audio.kzo20";
const char kRole[] = "audio_filter.kzo20";
constexpr OMX_INDEXTYPE kIndexConfig = OMX_INDEXTYPE(0x7F000000);
constexpr OMX_INDEXTYPE kIndexParam = OMX_INDEXTYPE(0x7F000001);

// Callers pass this layout as raw bytes: set_config and get_config copy sizeof(VendorConfig)
// through a void pointer, so the caller's memory must hold at least 16 bytes. Only mode influences
// the samples; the other fields are stored and handed back as they came.
struct VendorConfig {
    uint32_t rate;
    uint16_t gain_a;
    uint16_t gain_b;
    uint16_t flag;
    uint16_t reserved;
    uint32_t mode;
};
struct VendorParam {
    uint32_t bits;
    uint32_t samples;
};
// The size checks guard the memcpy calls at the interface: a field added or widened here would
// otherwise silently read or write past the caller's structure.
static_assert(sizeof(VendorConfig) == 16, "vendor configuration is 16 bytes");
static_assert(sizeof(VendorParam) == 8, "vendor parameter is 8 bytes");

// Journal and faults, shared by every instance of the library.
std::mutex g_test_mutex;
// Lock order: the worker takes g_test_mutex while it holds a component's mutex, so code holding
// g_test_mutex must not take a component's mutex. send_command and allocate_buffer close their
// test-lock scope first for that reason.
std::vector<std::string> g_journal;
// Zero means that no state is refused, so the state with value 0 cannot be chosen for refusal.
int32_t g_refuse_state = 0;
// Counts from one: with 3, the third counted allocation fails and later ones succeed again,
// because g_allocations keeps rising past it.
int32_t g_fail_allocation = 0;
int32_t g_allocations = 0;
// Negative switches the override off; zero can't serve for that because it is a usable forced
// length.
int32_t g_output_length = -1;
// This and g_extra_events are budgets that count down by one per injected event, whichever
// instance consumes it.
int32_t g_error_events = 0;
int32_t g_extra_events = 0;
int32_t g_delay_us = 0;
int g_instances = 0;

void journal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats before taking the lock and cuts a line to 255 characters. It takes g_test_mutex itself,
// which is not recursive, so a caller already holding that mutex would deadlock.
void journal(const char *fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_test_mutex);
    g_journal.push_back(line);
}

const char *state_name(uint32_t s) {
    switch (s) {
    case OMX_StateLoaded: return "Loaded";
    case OMX_StateIdle: return "Idle";
    case OMX_StateExecuting: return "Executing";
    case OMX_StatePause: return "Pause";
    default: return "Other";
    }
}

// State of one instance, created by construct and deleted by deinit. The mutex guards the state,
// the queues, the buffer lists and the vendor settings; API calls change them and notify wake, and
// the worker in run() reacts.
struct Component {
    // The Bellagio loader takes a component's private data to begin with its
    // base component record (it stores its own pointer there), so the record
    // comes first even though this component does not use the base class.
    omx_base_component_PrivateType base;
    OMX_COMPONENTTYPE *handle = nullptr;
    OMX_CALLBACKTYPE callbacks = {nullptr, nullptr, nullptr};
    OMX_PTR app_data = nullptr;

    std::mutex mutex;
    std::condition_variable wake;
    std::thread worker;
    bool quit = false;

    // The state last reached, not the one asked for. Only the worker changes it, after
    // transition_ready() agrees.
    OMX_STATETYPE state = OMX_StateLoaded;
    // True from an accepted StateSet command until the worker has reached target; target has a
    // meaning only while this is set.
    bool pending = false;
    // Storage for base.name, which points into this array, so it has to live as long as the base
    // record.
    char name[OMX_MAX_STRINGNAME_SIZE] = "OMX.zorv.audio.kzo20";
    OMX_STATETYPE target = OMX_StateLoaded;
    // Headers submitted by the client and not yet taken by the worker, oldest first. They are
    // borrowed pointers; ownership lies with the buffers lists.
    std::deque<OMX_BUFFERHEADERTYPE *> inputs, outputs;
    // The headers allocated per port, indexed by port number. Their counts decide when Loaded to
    // Idle and Idle to Loaded may complete, and deinit frees whatever is left here.
    std::vector<OMX_BUFFERHEADERTYPE *> buffers[2];
    VendorConfig config = {44100, 32767, 32767, 0, 0, 4};
    VendorParam param = {16, 1200};

    void run();
    bool transition_ready() const;
    void process(OMX_BUFFERHEADERTYPE *in, OMX_BUFFERHEADERTYPE *out);
    void return_all();
};

Component *self_of(OMX_HANDLETYPE h) {
    return static_cast<Component *>(static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate);
}

// Tells whether the pending transition may complete; call with the mutex held. Loaded to Idle
// waits for at least two buffers on each port, so two inputs and one output keep it pending until
// another output is allocated. Idle to Loaded waits until both lists are empty. Other transitions
// need no buffers.
bool Component::transition_ready() const {
    size_t held = buffers[0].size() + buffers[1].size();
    if (state == OMX_StateLoaded && target == OMX_StateIdle) return buffers[0].size() >= 2 && buffers[1].size() >= 2;
    if (state == OMX_StateIdle && target == OMX_StateLoaded) return held == 0;
    return true;
}

// Hands queued buffers back unprocessed, inputs before outputs. A callback may submit a buffer
// again while the state is still Executing, so the loop repeats until both queues are empty with
// the mutex held.
void Component::return_all() {
    // Called with the mutex held; releases it around each callback.
    while (!inputs.empty() || !outputs.empty()) {
        std::deque<OMX_BUFFERHEADERTYPE *> in, out;
        // Swapping the queues into locals lets the callbacks run unlocked: a client that submits
        // from inside a callback changes the members, not the lists being iterated.
        in.swap(inputs);
        out.swap(outputs);
        mutex.unlock();
        for (OMX_BUFFERHEADERTYPE *b : in) callbacks.EmptyBufferDone(handle, app_data, b);
        for (OMX_BUFFERHEADERTYPE *b : out) {
            // The output was never written, so it goes back marked as empty.
            b->nFilledLen = 0;
            callbacks.FillBufferDone(handle, app_data, b);
        }
        mutex.lock();
    }
}

// Scales 16-bit samples from one input into one output; call with the mutex held, as it reads
// config. Output is limited to nAllocLen: 4800 input bytes into a 4096-byte buffer give 2048
// samples, and the rest is not carried over to the next output.
void Component::process(OMX_BUFFERHEADERTYPE *in, OMX_BUFFERHEADERTYPE *out) {
    int32_t gain = kzo20_mode_gain[config.mode < KZO20_MODE_COUNT ? config.mode : 4];
    uint32_t bytes = in->nFilledLen;
    if (bytes > out->nAllocLen) bytes = out->nAllocLen;
    const int16_t *src = reinterpret_cast<const int16_t *>(in->pBuffer + in->nOffset);
    int16_t *dst = reinterpret_cast<int16_t *>(out->pBuffer);
    // The gain is a fraction of 32768. With 16384, a sample of 1000 becomes 16384000 >> 15 = 500,
    // and -3 becomes -2 because the shift rounds down. The largest product, 32768 times 32768, is
    // 2^30 and fits in 32 bits.
    for (uint32_t i = 0; i < bytes / 2; ++i) dst[i] = int16_t((int32_t(src[i]) * gain) >> 15);
    if (gain == 32768) memcpy(dst, src, bytes & ~1u);
    out->nFilledLen = bytes;
    out->nOffset = 0;
    // Copying the flags carries the end-of-stream mark from the input to the output that belongs
    // to it.
    out->nFlags = in->nFlags;
}

// Worker loop. Each pass first handles a pending transition, then at most one pair of buffers. The
// mutex is held except while waiting, sleeping, journalling a reached state or calling back, so a
// callback can call the component again without deadlock.
void Component::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Wakes for shutdown, for a transition that can complete, for a full pair of buffers while
        // Executing, or for queued buffers that must go back before leaving Executing. A
        // transition still waiting for allocations or frees leaves the thread asleep.
        wake.wait(lock, [&] {
            return quit || (pending && transition_ready()) ||
                   (state == OMX_StateExecuting && !inputs.empty() && !outputs.empty()) ||
                   (pending && target != OMX_StateExecuting && (!inputs.empty() || !outputs.empty()));
        });
        // Leaves without returning queued buffers; deinit frees their memory after the join.
        if (quit) return;
        // Must come before the transition below. return_all() ends with the mutex held and it
        // stays held until state changes, so no buffer can slip into a queue in between.
        if (pending && target != OMX_StateExecuting && state == OMX_StateExecuting) {
            return_all();
        }
        if (pending && transition_ready()) {
            OMX_STATETYPE reached = target;
            // State is updated before the completion event goes out, so a client that calls
            // get_state from the event already sees the new state, and one that submits buffers
            // there is accepted when it is Executing.
            state = reached;
            pending = false;
            lock.unlock();
            // Journalled before the callback, so whoever the event wakes finds this line already
            // in the journal.
            journal("StateReached %s", state_name(reached));
            callbacks.EventHandler(handle, app_data, OMX_EventCmdComplete, OMX_CommandStateSet, reached, nullptr);
            bool extra = false;
            {
                std::lock_guard<std::mutex> test_lock(g_test_mutex);
                if (g_extra_events > 0 && reached == OMX_StateExecuting) {
                    --g_extra_events;
                    extra = true;
                }
            }
            if (extra) {
                // Late enough that the completion's waiter has already woken.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                callbacks.EventHandler(handle, app_data, OMX_EventPortSettingsChanged, 1, 0, nullptr);
            }
            lock.lock();
            // The callbacks may have led to new commands or buffers, so every condition is
            // evaluated afresh.
            continue;
        }
        if (state == OMX_StateExecuting && !inputs.empty() && !outputs.empty()) {
            OMX_BUFFERHEADERTYPE *in = inputs.front();
            inputs.pop_front();
            bool error = false;
            int32_t forced = -1;
            int32_t delay_us = 0;
            {
                // Fault settings are copied out under the test lock, so one buffer sees one
                // consistent set even if a test changes them during the delay.
                std::lock_guard<std::mutex> test_lock(g_test_mutex);
                delay_us = g_delay_us;
                if (g_error_events > 0) {
                    --g_error_events;
                    error = true;
                }
                forced = g_output_length;
            }
            // An injected error uses up the input without producing output: the input is returned,
            // the error is reported, and the output buffer stays queued for the next input.
            if (error) {
                lock.unlock();
                callbacks.EmptyBufferDone(handle, app_data, in);
                callbacks.EventHandler(handle, app_data, OMX_EventError, OMX_U32(OMX_ErrorStreamCorrupt), 0, nullptr);
                lock.lock();
                continue;
            }
            OMX_BUFFERHEADERTYPE *out = outputs.front();
            outputs.pop_front();
            if (delay_us > 0) {
                // The sleep runs unlocked so that API calls go on meanwhile. Both buffers have
                // left the queues, and a state command sent now waits until this pair is finished,
                // since this same thread carries it out.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                lock.lock();
            }
            process(in, out);
            bool eos = (in->nFlags & OMX_BUFFERFLAG_EOS) != 0;
            // Overrides only the reported length, not the samples. The end-of-stream buffer keeps
            // its real length.
            if (forced >= 0 && !eos) out->nFilledLen = OMX_U32(forced);
            // From here the order is fixed: input returned, end-of-stream event if flagged, then
            // the output. A client therefore hears of the end of stream before it receives the
            // last output buffer.
            lock.unlock();
            callbacks.EmptyBufferDone(handle, app_data, in);
            if (eos) callbacks.EventHandler(handle, app_data, OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS, nullptr);
            callbacks.FillBufferDone(handle, app_data, out);
            lock.lock();
        }
    }
}

// Only records the request and wakes the worker; OMX_ErrorNone means accepted, and completion
// arrives later as OMX_EventCmdComplete. One transition may be outstanding at a time, so a second
// command before that gets OMX_ErrorNotReady. The callbacks must be set before the first state
// command because the worker calls them unchecked.
OMX_ERRORTYPE send_command(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR) {
    Component *c = self_of(h);
    if (cmd != OMX_CommandStateSet) {
        journal("SendCommand %d %u", int(cmd), unsigned(param));
        return OMX_ErrorNotImplemented;
    }
    journal("SendCommand StateSet %s", state_name(param));
    {
        std::lock_guard<std::mutex> lock(g_test_mutex);
        // Refused commands are already in the journal at this point, so a test can see the attempt
        // as well as the error.
        if (g_refuse_state != 0 && uint32_t(g_refuse_state) == param) return OMX_ErrorIncorrectStateTransition;
    }
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->pending) return OMX_ErrorNotReady;
    if (OMX_STATETYPE(param) == c->state) return OMX_ErrorSameState;
    c->target = OMX_STATETYPE(param);
    c->pending = true;
    c->wake.notify_all();
    return OMX_ErrorNone;
}

// Stores the vendor parameter in any state but Executing. The values are journalled before that
// check, so a rejected call shows up too.
OMX_ERRORTYPE set_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
    Component *c = self_of(h);
    if (data == nullptr) return OMX_ErrorBadParameter;
    if (index != kIndexParam) {
        journal("SetParameter 0x%X", unsigned(index));
        return OMX_ErrorUnsupportedIndex;
    }
    VendorParam p;
    memcpy(&p, data, sizeof(p));
    journal("SetParameter 0x7F000001 %u %u", p.bits, p.samples);
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->state == OMX_StateExecuting) return OMX_ErrorIncorrectStateOperation;
    c->param = p;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_parameter(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
    Component *c = self_of(h);
    if (data == nullptr) return OMX_ErrorBadParameter;
    if (index != kIndexParam) return OMX_ErrorUnsupportedIndex;
    std::lock_guard<std::mutex> lock(c->mutex);
    memcpy(data, &c->param, sizeof(c->param));
    return OMX_ErrorNone;
}

// Unlike set_parameter, this is allowed while Executing. process() reads config under the same
// mutex, so a change takes effect with the next buffer processed and never in the middle of one.
OMX_ERRORTYPE set_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
    Component *c = self_of(h);
    if (data == nullptr) return OMX_ErrorBadParameter;
    if (index != kIndexConfig) {
        journal("SetConfig 0x%X", unsigned(index));
        return OMX_ErrorUnsupportedIndex;
    }
    VendorConfig v;
    memcpy(&v, data, sizeof(v));
    journal("SetConfig rate=%u gainA=%u gainB=%u flag=%u mode=%u", v.rate, v.gain_a, v.gain_b, v.flag, v.mode);
    // Keeps the stored mode a valid index into kzo20_mode_gain; on rejection the previous
    // configuration stays whole.
    if (v.mode >= KZO20_MODE_COUNT) return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->config = v;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_config(OMX_HANDLETYPE h, OMX_INDEXTYPE index, OMX_PTR data) {
    Component *c = self_of(h);
    if (data == nullptr) return OMX_ErrorBadParameter;
    if (index != kIndexConfig) return OMX_ErrorUnsupportedIndex;
    std::lock_guard<std::mutex> lock(c->mutex);
    memcpy(data, &c->config, sizeof(c->config));
    return OMX_ErrorNone;
}

// Reports the state last reached: during a pending transition this is still the old one.
OMX_ERRORTYPE get_state(OMX_HANDLETYPE h, OMX_STATETYPE *state) {
    Component *c = self_of(h);
    if (state == nullptr) return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> lock(c->mutex);
    *state = c->state;
    return OMX_ErrorNone;
}

// Allocates header and data together and files the header under its port. Calls with a bad port
// are journalled but do not count towards the allocation fault.
OMX_ERRORTYPE allocate_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **out, OMX_U32 port, OMX_PTR app,
                              OMX_U32 size) {
    Component *c = self_of(h);
    journal("AllocateBuffer port%u %u", unsigned(port), unsigned(size));
    if (out == nullptr || port > 1) return OMX_ErrorBadPortIndex;
    {
        std::lock_guard<std::mutex> lock(g_test_mutex);
        ++g_allocations;
        if (g_fail_allocation != 0 && g_allocations == g_fail_allocation) return OMX_ErrorInsufficientResources;
    }
    OMX_BUFFERHEADERTYPE *b = static_cast<OMX_BUFFERHEADERTYPE *>(calloc(1, sizeof(OMX_BUFFERHEADERTYPE)));
    if (b == nullptr) return OMX_ErrorInsufficientResources;
    b->nSize = sizeof(*b);
    b->nVersion.s.nVersionMajor = 1;
    b->nVersion.s.nVersionMinor = 1;
    // A size of zero still allocates one byte, so the data pointer does not depend on what calloc
    // does for zero, while nAllocLen keeps the requested size.
    b->pBuffer = static_cast<OMX_U8 *>(calloc(1, size ? size : 1));
    b->nAllocLen = size;
    b->pAppPrivate = app;
    if (port == 0) {
        b->nInputPortIndex = 0;
        // The port index that does not apply is set to the largest unsigned value, so it can't be
        // mistaken for port 0 or 1.
        b->nOutputPortIndex = OMX_U32(-1);
    } else {
        b->nOutputPortIndex = 1;
        b->nInputPortIndex = OMX_U32(-1);
    }
    std::lock_guard<std::mutex> lock(c->mutex);
    c->buffers[port].push_back(b);
    // This may be the buffer that a pending Loaded to Idle transition is waiting for.
    c->wake.notify_all();
    *out = b;
    return OMX_ErrorNone;
}

// Frees a header only if it is found on the given port's list, so an unknown pointer or the wrong
// port gives OMX_ErrorBadParameter. The client must not free a buffer that is still queued, since
// the queues hold the same pointer.
OMX_ERRORTYPE free_buffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE *b) {
    Component *c = self_of(h);
    journal("FreeBuffer port%u", unsigned(port));
    if (port > 1 || b == nullptr) return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> lock(c->mutex);
    std::vector<OMX_BUFFERHEADERTYPE *> &list = c->buffers[port];
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == b) {
            list.erase(list.begin() + long(i));
            free(b->pBuffer);
            free(b);
            // Emptying the last list lets a pending Idle to Loaded transition complete.
            c->wake.notify_all();
            return OMX_ErrorNone;
        }
    }
    return OMX_ErrorBadParameter;
}

// Queues an input for the worker and returns at once; the buffer belongs to the component until
// EmptyBufferDone. Submissions are still accepted while a transition out of Executing is pending,
// and return_all() then hands them back.
OMX_ERRORTYPE empty_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
    Component *c = self_of(h);
    if (b == nullptr) return OMX_ErrorBadParameter;
    journal("EmptyThisBuffer len=%u flags=0x%X", unsigned(b->nFilledLen), unsigned(b->nFlags));
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->state != OMX_StateExecuting) return OMX_ErrorIncorrectStateOperation;
    // A buffer the component already holds is not queued twice.
    for (OMX_BUFFERHEADERTYPE *q : c->inputs)
        if (q == b) return OMX_ErrorNone;
    c->inputs.push_back(b);
    c->wake.notify_all();
    return OMX_ErrorNone;
}

// Counterpart of empty_this_buffer for outputs; the buffer comes back through FillBufferDone,
// filled or with length zero.
OMX_ERRORTYPE fill_this_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b) {
    Component *c = self_of(h);
    if (b == nullptr) return OMX_ErrorBadParameter;
    journal("FillThisBuffer");
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->state != OMX_StateExecuting) return OMX_ErrorIncorrectStateOperation;
    for (OMX_BUFFERHEADERTYPE *q : c->outputs)
        if (q == b) return OMX_ErrorNone;
    c->outputs.push_back(b);
    c->wake.notify_all();
    return OMX_ErrorNone;
}

OMX_ERRORTYPE set_callbacks(OMX_HANDLETYPE h, OMX_CALLBACKTYPE *cb, OMX_PTR app) {
    Component *c = self_of(h);
    if (cb == nullptr) return OMX_ErrorBadParameter;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->callbacks = *cb;
    c->app_data = app;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_version(OMX_HANDLETYPE, OMX_STRING name, OMX_VERSIONTYPE *comp, OMX_VERSIONTYPE *il_version,
                          OMX_UUIDTYPE *) {
    // The caller's array must have room for the 20 characters of the name and the terminator.
    if (name) strcpy(name, kName);
    if (comp) comp->nVersion = 0x00000101;
    if (il_version) il_version->nVersion = 0x00000101;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE get_extension_index(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE *) { return OMX_ErrorNotImplemented; }
OMX_ERRORTYPE tunnel_request(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32, OMX_TUNNELSETUPTYPE *) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE use_buffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32, OMX_U8 *) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE use_egl_image(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, void *) {
    return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE role_enum(OMX_HANDLETYPE, OMX_U8 *, OMX_U32) { return OMX_ErrorNoMore; }

// Stops the worker, then releases everything the instance owns. It must not be called from a
// callback: those run on the worker, and a thread can't join itself.
OMX_ERRORTYPE deinit(OMX_HANDLETYPE h) {
    Component *c = self_of(h);
    journal("ComponentDeInit");
    {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->quit = true;
        c->wake.notify_all();
    }
    // The join has to precede the frees and the delete, because the worker uses the buffers and
    // the component until run() returns.
    c->worker.join();
    for (auto &list : c->buffers)
        for (OMX_BUFFERHEADERTYPE *b : list) {
            free(b->pBuffer);
            free(b);
        }
    static_cast<OMX_COMPONENTTYPE *>(h)->pComponentPrivate = nullptr;
    delete c;
    std::lock_guard<std::mutex> lock(g_test_mutex);
    --g_instances;
    return OMX_ErrorNone;
}

// Constructor the loader calls through the record filled in omx_component_library_Setup. It ties a
// new Component to the caller's handle and fills in the function table; callbacks come later
// through set_callbacks.
OMX_ERRORTYPE construct(OMX_COMPONENTTYPE *h, OMX_STRING name) {
    journal("Construct %s", name ? name : "");
    Component *c = new Component;
    // The new expression leaves this plain C record uninitialised. Only the record may be cleared
    // this way, since the members after it have constructors of their own.
    memset(&c->base, 0, sizeof(c->base));
    c->base.name = c->name;
    c->base.state = OMX_StateLoaded;
    c->handle = h;
    h->nSize = sizeof(OMX_COMPONENTTYPE);
    h->nVersion.s.nVersionMajor = 1;
    h->nVersion.s.nVersionMinor = 1;
    h->pComponentPrivate = c;
    h->GetComponentVersion = get_version;
    h->SendCommand = send_command;
    h->GetParameter = get_parameter;
    h->SetParameter = set_parameter;
    h->GetConfig = get_config;
    h->SetConfig = set_config;
    h->GetExtensionIndex = get_extension_index;
    h->GetState = get_state;
    h->ComponentTunnelRequest = tunnel_request;
    h->UseBuffer = use_buffer;
    h->AllocateBuffer = allocate_buffer;
    h->FreeBuffer = free_buffer;
    h->EmptyThisBuffer = empty_this_buffer;
    h->FillThisBuffer = fill_this_buffer;
    h->SetCallbacks = set_callbacks;
    h->ComponentDeInit = deinit;
    h->UseEGLImage = use_egl_image;
    h->ComponentRoleEnum = role_enum;
    // Started last, when the handle and the function table are complete. The thread uses c without
    // owning it, which holds because deinit joins before deleting.
    c->worker = std::thread([c] { c->run(); });
    std::lock_guard<std::mutex> lock(g_test_mutex);
    ++g_instances;
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

// Gain per mode as a fraction of 32768: 0.5, 0.25, 0.75, 0.125 and 1. The last one passes samples
// through unchanged and is also the fallback in process().
const int32_t kzo20_mode_gain[KZO20_MODE_COUNT] = {16384, 8192, 24576, 4096, 32768};

// Entry point of the Bellagio component loader: called with null to count
// the components, then with records to fill.
EXPORT int omx_component_library_Setup(stLoaderComponentType **components) {
    if (components == nullptr) return 1;
    // The caller may hand in records whose strings it allocated itself:
    // fill those, allocate only what is missing.
    stLoaderComponentType *c = components[0];
    c->componentVersion.s.nVersionMajor = 1;
    c->componentVersion.s.nVersionMinor = 1;
    if (c->name == nullptr) c->name = static_cast<char *>(calloc(1, OMX_MAX_STRINGNAME_SIZE));
    strcpy(c->name, kName);
    c->name_specific_length = 1;
    if (c->name_specific == nullptr) c->name_specific = static_cast<char **>(calloc(1, sizeof(char *)));
    if (c->role_specific == nullptr) c->role_specific = static_cast<char **>(calloc(1, sizeof(char *)));
    if (c->name_specific[0] == nullptr) c->name_specific[0] = static_cast<char *>(calloc(1, OMX_MAX_STRINGNAME_SIZE));
    if (c->role_specific[0] == nullptr) c->role_specific[0] = static_cast<char *>(calloc(1, OMX_MAX_STRINGNAME_SIZE));
    strcpy(c->name_specific[0], kName);
    strcpy(c->role_specific[0], kRole);
    c->constructor = construct;
    c->nqualitylevels = 0;
    c->multiResourceLevel = nullptr;
    return 1;
}

// Clears the journal and switches the faults off. g_instances is left alone because it counts live
// components, which a reset does not destroy.
EXPORT void kzo20_test_reset(void) {
    std::lock_guard<std::mutex> lock(g_test_mutex);
    g_journal.clear();
    g_refuse_state = 0;
    g_fail_allocation = 0;
    g_allocations = 0;
    g_output_length = -1;
    g_error_events = 0;
    g_extra_events = 0;
    g_delay_us = 0;
}

EXPORT void kzo20_test_set_fault(int fault, int32_t value) {
    std::lock_guard<std::mutex> lock(g_test_mutex);
    switch (fault) {
    case KZO20_FAULT_REFUSE_STATE: g_refuse_state = value; break;
    case KZO20_FAULT_FAIL_ALLOCATION:
        g_fail_allocation = value;
        // Restarting the count makes the value relative to this call: 1 fails the next counted
        // allocation, whatever was allocated before.
        g_allocations = 0;
        break;
    case KZO20_FAULT_OUTPUT_LENGTH: g_output_length = value; break;
    case KZO20_FAULT_ERROR_EVENTS: g_error_events = value; break;
    case KZO20_FAULT_EXTRA_EVENTS: g_extra_events = value; break;
    case KZO20_FAULT_DELAY_US: g_delay_us = value; break;
    default: break;
    }
}

// Joins the journal lines, each ended by a newline, and copies what fits with a terminator. It
// returns the full length without the terminator, so a call with null tells the size needed. With
// 20 characters and a size of 8, it copies 7 and returns 20.
EXPORT size_t kzo20_test_journal(char *out, size_t size) {
    std::lock_guard<std::mutex> lock(g_test_mutex);
    std::string all;
    for (const std::string &line : g_journal) all += line + "\n";
    if (out != nullptr && size > 0) {
        size_t n = all.size() < size - 1 ? all.size() : size - 1;
        memcpy(out, all.data(), n);
        out[n] = '\0';
    }
    return all.size();
}

// Counts components constructed and not yet deinitialised, so a test can check that each handle
// was released.
EXPORT int kzo20_test_instances(void) {
    std::lock_guard<std::mutex> lock(g_test_mutex);
    return g_instances;
}

}  // extern "C"
