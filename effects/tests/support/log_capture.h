// Captures every line the libraries send to the Android log.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace effects_test {

struct LogLine {
    int priority;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    // Installs the capturing logger (once per process) and clears the lines.
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    bool contains(const std::string &text) const;
    bool contains(int priority, const std::string &text) const;
    size_t count(const std::string &text) const;
    void clear();
    std::string dump() const;
};

}  // namespace effects_test
