// Throughput of the whole equaliser effect (libsarvelwrapper loaded like the
// framework loads it) at 44.1 and 48 kHz stereo, beside SoX's equalizer and
// compand chain on the same audio in the same run.
//
// Two figures, each saying what it measures:
//   - whole processes (the comparison): this program started again as a
//     child that loads the library, reads the WAV file and runs the effect
//     over it, beside a `sox` process that reads the same file (output to
//     its null device; the child writes nothing either). Both are started
//     directly (no shell) and timed alike: CPU time (user + system) of the
//     finished child from the kernel's accounting, median of alternating
//     runs;
//   - the effect in this process: thread CPU time of the effect's calls over
//     audio already in memory, without a process start, the library load or
//     the file reading. Its ratio to the sox process is printed as well,
//     marked as not like with like.
//
// Usage: effects_sarvel_bench [seconds of audio, default 60 [runs, default 5]]
//        effects_sarvel_bench --process WAV FRAMES_PER_CALL   (the child)
#include <fcntl.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "effect_host.h"

extern char **environ;

using effects_test::Effect;
using effects_test::EffectLibrary;

namespace {

const effect_uuid_t kSarvelUuid = {0xc3f00260, 0xe194, 0x11df, 0x8eb3, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};
const uint32_t kWavHeaderSize = 44;
const uint32_t kProcessCallFrames = 1024;

std::vector<int16_t> make_program(uint32_t rate, double seconds) {
    size_t frames = size_t(rate * seconds);
    std::vector<int16_t> s(frames * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < frames; ++i) {
        double t = double(i) / rate;
        double env = 0.5 + 0.5 * sin(2 * M_PI * 0.25 * t);
        noise = noise * 1664525u + 1013904223u;
        double v = env * (9000 * sin(2 * M_PI * 110 * t) + 5000 * sin(2 * M_PI * 1250 * t) +
                          3000 * sin(2 * M_PI * 7000 * t)) +
                   1500.0 * (double(noise >> 16) / 32768.0 - 1.0);
        s[2 * i] = int16_t(v);
        s[2 * i + 1] = int16_t(-0.7 * v);
    }
    return s;
}

void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void put_u16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t get_u32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint32_t get_u16(const uint8_t *p) { return p[0] | (p[1] << 8); }

// A canonical 44-byte RIFF/WAVE header of 16-bit stereo PCM.
bool write_wav(const std::string &path, const std::vector<int16_t> &s, uint32_t rate) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint8_t h[kWavHeaderSize];
    uint32_t data = uint32_t(s.size() * 2);
    memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);  // channels
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 4);
    put_u16(h + 32, 4);   // bytes per frame
    put_u16(h + 34, 16);  // bits per sample
    memcpy(h + 36, "data", 4);
    put_u32(h + 40, data);
    bool ok = fwrite(h, 1, sizeof h, f) == sizeof h && fwrite(s.data(), 2, s.size(), f) == s.size();
    return fclose(f) == 0 && ok;
}

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// An instance set up as the framework sets it up for music: the rate,
// preset Rock, the speaker, unity volume, enabled. Null on failure.
effect_handle_t open_effect(const EffectLibrary &lib, uint32_t rate) {
    effect_handle_t h = nullptr;
    if (lib.info()->create_effect(&kSarvelUuid, 0, 0, &h) != 0) return nullptr;
    Effect e(h);
    int32_t reply;
    effect_config_t config = effects_test::make_config(rate, EFFECT_BUFFER_ACCESS_WRITE);
    e.configure(config, &reply);
    uint16_t preset = 0;  // Rock
    e.set_param({6}, &preset, 2);
    e.set_device(0x2, &reply);
    e.set_volume(0x1000000, 0x1000000);
    e.enable();
    return h;
}

// Thread CPU seconds of the effect's calls over the audio in memory; -1 on failure.
double run_effect(const EffectLibrary &lib, const std::vector<int16_t> &audio, uint32_t rate, uint32_t call_frames) {
    effect_handle_t h = open_effect(lib, rate);
    if (h == nullptr) return -1;
    Effect e(h);
    std::vector<int16_t> in(size_t(call_frames) * 2), out(in.size());
    size_t frames = audio.size() / 2;
    bool ok = true;
    double t0 = thread_seconds();
    for (size_t f = 0; f + call_frames <= frames; f += call_frames) {
        memcpy(in.data(), audio.data() + f * 2, in.size() * 2);
        ok = e.process(in, out) == 0 && ok;
    }
    double elapsed = thread_seconds() - t0;
    lib.info()->release_effect(h);
    return ok ? elapsed : -1;
}

// The child: the WAV file read in pieces of one call each and run through
// the effect; the output is not kept (as sox's null output). 0 on success.
int process_file(const char *path, uint32_t call_frames) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return 2;
    }
    uint8_t h[kWavHeaderSize];
    if (fread(h, 1, sizeof h, f) != sizeof h || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVEfmt ", 8) != 0 ||
        get_u16(h + 20) != 1 || get_u16(h + 22) != 2 || get_u16(h + 34) != 16 || memcmp(h + 36, "data", 4) != 0) {
        fprintf(stderr, "%s: not a 16-bit stereo PCM WAV file of this bench\n", path);
        fclose(f);
        return 2;
    }
    uint32_t rate = get_u32(h + 24);
    EffectLibrary lib(SARVEL_LIBRARY_PATH);
    effect_handle_t handle = lib.loaded() ? open_effect(lib, rate) : nullptr;
    if (handle == nullptr) {
        fprintf(stderr, "cannot load or open the effect in %s: %s\n", SARVEL_LIBRARY_PATH, lib.error().c_str());
        fclose(f);
        return 2;
    }
    Effect e(handle);
    std::vector<int16_t> in(size_t(call_frames) * 2), out(in.size());
    int rc = 0;
    while (fread(in.data(), 4, call_frames, f) == call_frames) {
        if (e.process(in, out) != 0) rc = 1;
    }
    if (ferror(f)) rc = 1;
    fclose(f);
    lib.info()->release_effect(handle);
    return rc;
}

struct ProcessTime {
    double cpu = -1, wall = -1;  // seconds; cpu -1 when the run failed
};

// Starts the program directly (no shell) with its output streams on
// /dev/null and reaps it: user + system CPU time of the child and wall time.
ProcessTime run_process(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessTime t;
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return t;
    int status = 0;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        t.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                usage.ru_stime.tv_usec * 1e-6;
    return t;
}

std::vector<std::string> sox_command(const std::string &wav) {
    return {"sox",       "-q",        wav,         "-n",        "equalizer", "60",        "1q",
            "+3",        "equalizer", "400",       "1q",        "0",         "equalizer", "1000",
            "1q",        "-3",        "equalizer", "2500",      "1q",        "+3",        "equalizer",
            "6300",      "1q",        "+3",        "equalizer", "16000",     "1q",        "0",
            "compand",   "0.005,0.3", "-80,-80,-14,-8,0,-8", "0", "-90", "0.0005"};
}

std::string self_path(const char *argv0) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return argv0;
    buf[n] = 0;
    return buf;
}

void print_row(uint32_t rate, const char *name, double frames, double seconds, double t) {
    printf("%-7u %-56s %12.0f %11.1f %9.4f\n", rate, name, frames / t, seconds / t, t);
}

void print_load() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        printf("load average %.2f %.2f %.2f (1, 5, 15 min), %ld processors\n", load[0], load[1], load[2],
               sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--process") == 0) {
        if (argc != 4 || atoi(argv[3]) <= 0) {
            fprintf(stderr, "usage: %s --process WAV FRAMES_PER_CALL\n", argv[0]);
            return 2;
        }
        return process_file(argv[2], uint32_t(atoi(argv[3])));
    }
    double seconds = argc > 1 ? atof(argv[1]) : 60.0;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    if (seconds <= 0) seconds = 60.0;
    if (runs < 1) runs = 1;
    EffectLibrary lib(SARVEL_LIBRARY_PATH);
    if (!lib.loaded()) {
        fprintf(stderr, "cannot load %s: %s\n", SARVEL_LIBRARY_PATH, lib.error().c_str());
        return 1;
    }
    const std::string self = self_path(argv[0]);
    bool have_sox = run_process({"sox", "--version"}).cpu >= 0;
    print_load();
    printf("%.0f s of stereo audio; CPU seconds, median of %d runs (whole processes: alternating, user + system "
           "of the child)\n",
           seconds, runs);
    printf("%-7s %-56s %12s %11s %9s\n", "rate", "processor", "frames/s", "x realtime", "CPU s");
    int failures = 0;
    for (uint32_t rate : {44100u, 48000u}) {
        std::vector<int16_t> audio = make_program(rate, seconds);
        double frames = double(audio.size() / 2);
        double in_process = -1;
        for (uint32_t call : {1024u, 2048u}) {
            std::vector<double> times;
            for (int r = 0; r < runs; r++) times.push_back(run_effect(lib, audio, rate, call));
            double t = median(times);
            if (*std::min_element(times.begin(), times.end()) < 0) {
                printf("%-7u Sarvel in process (%u-frame calls): a call failed\n", rate, call);
                failures++;
                continue;
            }
            if (call == kProcessCallFrames) in_process = t;
            char name[80];
            snprintf(name, sizeof(name), "Sarvel in process, effect calls only (%u-frame calls)", call);
            print_row(rate, name, frames, seconds, t);
        }
        if (!have_sox) {
            printf("%-7u %-56s %12s\n", rate, "sox equalizer+compand, whole process", "(no sox)");
            continue;
        }
        std::string wav = "/tmp/effects_sarvel_bench_" + std::to_string(getpid()) + ".wav";
        if (!write_wav(wav, audio, rate)) {
            printf("%-7u cannot write %s\n", rate, wav.c_str());
            failures++;
            continue;
        }
        std::vector<double> ours, theirs;
        bool ok = true;
        for (int r = 0; r < runs && ok; r++) {
            ProcessTime a = run_process({self, "--process", wav, std::to_string(kProcessCallFrames)});
            ProcessTime b = run_process(sox_command(wav));
            ok = a.cpu >= 0 && b.cpu >= 0;
            ours.push_back(a.cpu);
            theirs.push_back(b.cpu);
        }
        unlink(wav.c_str());
        if (!ok) {
            printf("%-7u whole processes: a run failed\n", rate);
            failures++;
            continue;
        }
        double t_ours = median(ours), t_sox = median(theirs);
        char name[80];
        snprintf(name, sizeof(name), "Sarvel whole process (%u-frame calls)", kProcessCallFrames);
        print_row(rate, name, frames, seconds, t_ours);
        print_row(rate, "sox equalizer+compand, whole process", frames, seconds, t_sox);
        printf("%-7u ratio Sarvel / sox, whole processes, each reading the file: %.2f\n", rate, t_ours / t_sox);
        if (in_process > 0)
            printf("%-7u ratio Sarvel in process / sox whole process (not like with like: no start, load or "
                   "file reading on our side): %.2f\n",
                   rate, in_process / t_sox);
    }
    return failures ? 1 : 0;
}
