// Throughput of the whole equaliser effect (libsarvelwrapper loaded like the
// framework loads it) at 44.1 and 48 kHz stereo, beside SoX's equalizer and
// compand chain on the same audio in the same run.
//
// Usage: effects_sarvel_bench [seconds of audio, default 60]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "effect_host.h"

using effects_test::Effect;
using effects_test::EffectLibrary;

namespace {

const effect_uuid_t kSarvelUuid = {0xc3f00260, 0xe194, 0x11df, 0x8eb3, {0x00, 0x02, 0xa5, 0xd5, 0xc5, 0x1b}};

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

void write_wav(const std::string &path, const std::vector<int16_t> &s, uint32_t rate) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    uint32_t data = uint32_t(s.size() * 2), riff = 36 + data, fmt = 16, byte_rate = rate * 4;
    uint16_t pcm = 1, channels = 2, align = 4, bits = 16;
    fwrite("RIFF", 1, 4, f);
    fwrite(&riff, 4, 1, f);
    fwrite("WAVEfmt ", 1, 8, f);
    fwrite(&fmt, 4, 1, f);
    fwrite(&pcm, 2, 1, f);
    fwrite(&channels, 2, 1, f);
    fwrite(&rate, 4, 1, f);
    fwrite(&byte_rate, 4, 1, f);
    fwrite(&align, 2, 1, f);
    fwrite(&bits, 2, 1, f);
    fwrite("data", 1, 4, f);
    fwrite(&data, 4, 1, f);
    fwrite(s.data(), 2, s.size(), f);
    fclose(f);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_effect(const EffectLibrary &lib, const std::vector<int16_t> &audio, uint32_t rate, uint32_t call_frames) {
    effect_handle_t h = nullptr;
    if (lib.info()->create_effect(&kSarvelUuid, 0, 0, &h) != 0) return -1;
    Effect e(h);
    int32_t reply;
    effect_config_t config = effects_test::make_config(rate, EFFECT_BUFFER_ACCESS_WRITE);
    e.configure(config, &reply);
    uint16_t preset = 0;  // Rock
    e.set_param({6}, &preset, 2);
    e.set_device(0x2, &reply);
    e.set_volume(0x1000000, 0x1000000);
    e.enable();
    std::vector<int16_t> in(size_t(call_frames) * 2), out(in.size());
    size_t frames = audio.size() / 2;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t f = 0; f + call_frames <= frames; f += call_frames) {
        memcpy(in.data(), audio.data() + f * 2, in.size() * 2);
        e.process(in, out);
    }
    double elapsed = seconds_since(t0);
    lib.info()->release_effect(h);
    return elapsed;
}

double run_sox(const std::string &wav) {
    std::string cmd = "sox -q " + wav +
                      " -n equalizer 60 1q +3 equalizer 400 1q 0 equalizer 1000 1q -3 equalizer 2500 1q +3"
                      " equalizer 6300 1q +3 equalizer 16000 1q 0"
                      " compand 0.005,0.3 -80,-80,-14,-8,0,-8 0 -90 0.0005 2>/dev/null";
    auto t0 = std::chrono::steady_clock::now();
    int rc = system(cmd.c_str());
    double elapsed = seconds_since(t0);
    return rc == 0 ? elapsed : -1;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 60.0;
    EffectLibrary lib(SARVEL_LIBRARY_PATH);
    if (!lib.loaded()) {
        fprintf(stderr, "cannot load %s: %s\n", SARVEL_LIBRARY_PATH, lib.error().c_str());
        return 1;
    }
    bool have_sox = system("sox --version >/dev/null 2>&1") == 0;
    printf("%-8s %-22s %14s %12s\n", "rate", "processor", "frames/s", "x realtime");
    for (uint32_t rate : {44100u, 48000u}) {
        std::vector<int16_t> audio = make_program(rate, seconds);
        double frames = double(audio.size() / 2);
        for (uint32_t call : {1024u, 2048u}) {
            double t = run_effect(lib, audio, rate, call);
            char name[32];
            snprintf(name, sizeof(name), "Sarvel (%u-frame calls)", call);
            printf("%-8u %-22s %14.0f %12.1f\n", rate, name, frames / t, seconds / t);
        }
        if (have_sox) {
            std::string wav = "/tmp/effects_sarvel_bench_" + std::to_string(getpid()) + ".wav";
            write_wav(wav, audio, rate);
            double t = run_sox(wav);
            unlink(wav.c_str());
            if (t > 0)
                printf("%-8u %-22s %14.0f %12.1f\n", rate, "sox equalizer+compand", frames / t, seconds / t);
        } else {
            printf("%-8u %-22s %14s %12s\n", rate, "sox equalizer+compand", "(no sox)", "");
        }
    }
    return 0;
}
