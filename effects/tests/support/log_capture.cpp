/*
 * Collects Android log lines in one list for the whole process, guarded by a mutex because any
 * thread may log. The logger hook takes a plain function pointer, so the list lives outside
 * LogCapture, and all its objects see and clear the same lines.
 */
#include "log_capture.h"

#include <android/log.h>

namespace effects_test {
namespace {

std::mutex g_mutex;
std::vector<LogLine> g_lines;

void capture(const struct __android_logger_data *data, const char *message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tag and message may be null, and a std::string must not be built from a null pointer.
    g_lines.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}

}  // namespace

// Clearing comes last, so lines logged during the installation are dropped too.
LogCapture::LogCapture() {
    __android_log_set_logger(capture);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    clear();
}

LogCapture::~LogCapture() = default;

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

// Compares whole lines: a part of a line does not count as contained.
bool LogCapture::contains(const std::string &text) const { return count(text) > 0; }

bool LogCapture::contains(int priority, const std::string &text) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const LogLine &l : g_lines)
        if (l.priority == priority && l.text == text) return true;
    return false;
}

size_t LogCapture::count(const std::string &text) const {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const LogLine &l : g_lines)
        if (l.text == text) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

std::string LogCapture::dump() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string out;
    for (const LogLine &l : g_lines)
        out += std::to_string(l.priority) + " " + l.tag + ": " + l.text + "\n";
    return out;
}

}  // namespace effects_test
