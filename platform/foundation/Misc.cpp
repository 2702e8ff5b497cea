/*
 * Turns numbers, local dates and bytes into text, and supplies random integers and a blocking
 * sleep. The functions do not call one another. What lasts between calls is a formatter's pattern
 * and the random engines, which are kept per thread and so need no lock.
 */
#include "platform/foundation/Misc.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace platform {

std::string decimalText(float value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, double(value));
    std::string text = buffer;
    // Zeros go only after a point, so 10 with no fraction digits stays "10" while "2.50" becomes
    // "2.5".
    if (auto dot = text.find('.'); dot != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // -0.001 with two digits prints as "-0.00", which the stripping leaves as "-0".
    if (text == "-0") text = "0";
    return text;
}

std::string DateFormatter::string(Date date) const {
    auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(date);
    // The cast truncates toward zero, which lands after a date before 1970. Stepping back keeps
    // the fraction from 0 up to 1: -0.25 s becomes second -1 and fraction 0.75.
    if (seconds > date) seconds -= std::chrono::seconds(1);
    double fraction = std::chrono::duration<double>(date - seconds).count();
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string out;
    size_t i = 0;
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < format_.size() && format_[i + n] == c) ++n;
        return n;
    };
    auto number = [&](long value, size_t width) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%0*ld", static_cast<int>(width), value);
        out += buffer;
    };
    while (i < format_.size()) {
        char c = format_[i];
        size_t n = run(c);
        switch (c) {
            case 'y': number(n == 2 ? (tm.tm_year + 1900) % 100 : tm.tm_year + 1900, n); break;
            case 'M': number(tm.tm_mon + 1, n); break;
            case 'd': number(tm.tm_mday, n); break;
            case 'H': number(tm.tm_hour, n); break;
            case 'm': number(tm.tm_min, n); break;
            case 's': number(tm.tm_sec, n); break;
            // Truncated, not rounded: a fraction of 0.75 gives "7" for S and "750" for SSS, with
            // no carry into the seconds.
            case 'S': {
                double scaled = fraction;
                for (size_t k = 0; k < n; ++k) scaled *= 10;
                number(static_cast<long>(scaled), n);
                break;
            }
            // Quoted text is copied as it stands. For 'T' n is 3, stepping over both quotes; an
            // unclosed quote takes the rest of the pattern.
            case '\'': {
                size_t end = format_.find('\'', i + 1);
                if (end == std::string::npos) end = format_.size();
                out += format_.substr(i + 1, end - i - 1);
                n = end - i + 1;
                break;
            }
            default: out.append(n, c); break;
        }
        i += n;
    }
    return out;
}

std::string md5Hex(const void* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char buffer[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02hhx", digest[i]);
        hex += buffer;
    }
    return hex;
}

uint64_t SystemRandomNumberGenerator::next() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine();
}

uint64_t SystemRandomNumberGenerator::uniform(uint64_t lower, uint64_t upper) {
    // The distribution requires lower <= upper, so a reversed range yields lower.
    if (upper <= lower) return lower;
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<uint64_t>(lower, upper)(engine);
}

void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace platform
