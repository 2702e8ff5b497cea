#pragma once
// Small services: dates in local time, MD5 digests, the system random source, sleeping, short
// number texts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Date = std::chrono::system_clock::time_point;

// Formats dates in local time with the patterns yyyy MM dd HH mm ss and S (fraction digits).
class DateFormatter {
public:
    explicit DateFormatter(std::string format = "yyyy-MM-dd HH:mm:ss") : format_(std::move(format)) {}
    void setDateFormat(std::string format) { format_ = std::move(format); }
    const std::string& dateFormat() const { return format_; }
    std::string string(Date date) const;

private:
    std::string format_;
};

// Text of a value with at most `digits` fraction digits, trailing zeros dropped ("7", "0.333").
std::string decimalText(float value, int digits);

// MD5 (RFC 1321) of a byte range, as 32 lower-case hex digits.
std::string md5Hex(const void* data, size_t size);

// The system random source.
class SystemRandomNumberGenerator {
public:
    uint64_t next();
    // Uniform in lower...upper, both inclusive.
    uint64_t uniform(uint64_t lower, uint64_t upper);
};

void sleepSeconds(double seconds);

}  // namespace platform
