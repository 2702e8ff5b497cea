#pragma once
// Text, number, data-size and date helpers.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace support {

enum class RandomType { full, onlyLetters, onlyLowercasedLetters, onlyUppercasedLetters };

const std::string& alphabet(RandomType type);
// `length` characters drawn uniformly from the alphabet with the system's random source;
// a length of 0 or less gives empty text.
std::string randomString(long length, RandomType type = RandomType::full);

// A decimal integer with an optional leading "+" or "-", nothing else; none when it does not fit.
std::optional<int64_t> integer(const std::string& text);

// Separators of the number format in use (the environment's locale unless given).
struct NumberStyle {
    char decimalPoint = '.';
    char groupingSeparator = ',';
    static NumberStyle current();
};

// Byte counts in kilobytes (whole) or megabytes (one decimal) of 1000, with every "," as ".".
std::string sizeInKB(uint64_t bytes, NumberStyle style = NumberStyle::current());
std::string sizeInMB(uint64_t bytes, NumberStyle style = NumberStyle::current());

using Date = std::chrono::system_clock::time_point;

// Date patterns: yyyy yy MM M MMM dd d HH H hh h mm ss SSS a Z ZZZZZ EEE and 'quoted' text.
// The offset is the local time zone's unless given (seconds east of UTC). Month and day
// names are English.
std::string formatDate(Date date, const std::string& pattern, std::optional<int> utcOffsetSeconds = std::nullopt);
// The date in the current locale and time zone.
inline std::string getString(Date date, const std::string& format) { return formatDate(date, format); }

// Looked-up texts: a default table and an English one, with the English fallback when the
// default lookup gives the key back and the first preferred language is not English.
class Localizer {
public:
    static Localizer& main();

    void setTables(std::map<std::string, std::string> defaultTable,
                   std::optional<std::map<std::string, std::string>> englishTable);
    // The user's languages in order (default: from LANGUAGE, then LANG).
    void setPreferredLanguages(std::vector<std::string> languages);
    std::vector<std::string> preferredLanguages() const;

    std::string localized(const std::string& key) const;
    // The looked-up text with "%@" (or "%n$@") replaced by the variables in turn.
    std::string localized(const std::string& key, const std::vector<std::string>& variables) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> table_;
    std::optional<std::map<std::string, std::string>> english_;
    std::optional<std::vector<std::string>> languages_;
};

// Replaces "%@" and "%n$@" with the variables; "%%" gives "%".
std::string formatWithVariables(const std::string& format, const std::vector<std::string>& variables);

}  // namespace support
