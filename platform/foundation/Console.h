#pragma once
// The console: plain progress and failure lines that code prints for the user or developer
// (not the system log). Lines go to standard output unless a capture is alive.
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Writes one line (a line break is added): what a person running the program needs to see.
void print(const std::string& line);

// A line of progress for developers ("loaded X", "saved Y"): written only while detail printing
// is on (the programs' --verbose, or TESSALY_VERBOSE=1 in the environment), captured always.
void printDetail(const std::string& line);
void setDetailPrinting(bool on);
bool detailPrinting();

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
    friend void writeConsoleLine(const std::string& line, bool detail);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    CapturingConsole* previous_ = nullptr;
};

}  // namespace platform
