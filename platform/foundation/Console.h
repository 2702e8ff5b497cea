#pragma once
// The console: plain progress and failure lines that code prints for the user or developer
// (not the system log). Lines go to standard output unless a capture is alive.
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Writes one line (a line break is added).
void print(const std::string& line);

// Collects printed lines while alive, instead of writing them out (tests assert exact texts).
// Captures nest: the innermost one gets the lines.
class CapturingConsole {
public:
    CapturingConsole();
    ~CapturingConsole();
    CapturingConsole(const CapturingConsole&) = delete;
    CapturingConsole& operator=(const CapturingConsole&) = delete;

    std::vector<std::string> lines() const;
    // Number of lines that contain `text`.
    size_t count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear();

private:
    friend void print(const std::string& line);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    CapturingConsole* previous_ = nullptr;
};

}  // namespace platform
