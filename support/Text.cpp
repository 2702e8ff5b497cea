/*
 * Makes random strings, parses integers, formats byte counts and dates, and looks up translated
 * texts. The functions are mostly independent: the size functions take their separators from a
 * NumberStyle, and Localizer passes the text it finds through formatWithVariables. Localizer is
 * the part with changing state, and its mutex_ guards both tables and the language list.
 */
#include "support/Text.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <locale>

#include "platform/foundation/Misc.h"

namespace support {

// The later strings are built from the earlier ones, so the order of the statics matters. They
// live until the program ends, which keeps the returned reference valid.
const std::string& alphabet(RandomType type) {
    static const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    static const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const std::string letters = lower + upper;
    static const std::string full = letters + "0123456789";
    switch (type) {
        case RandomType::onlyLetters: return letters;
        case RandomType::onlyLowercasedLetters: return lower;
        case RandomType::onlyUppercasedLetters: return upper;
        case RandomType::full: break;
    }
    return full;
}

std::string randomString(long length, RandomType type) {
    const std::string& chars = alphabet(type);
    platform::SystemRandomNumberGenerator random;
    std::string out;
    for (long i = 0; i < length; ++i) out += chars[size_t(random.uniform(0, chars.size() - 1))];
    return out;
}

std::optional<int64_t> integer(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches INT64_MIN.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Checks that value * 10 - digit stays at or above INT64_MIN before computing it. Division
        // truncates toward zero, which makes the limit exact: with value at -922337203685477580, a
        // digit of 8 gives that same number as the limit and passes, while 9 gives
        // -922337203685477579 and is refused.
        if (value < (INT64_MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The positive counterpart, 9223372036854775808, does not fit in int64_t, so the negation
        // below would overflow.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

NumberStyle NumberStyle::current() {
    NumberStyle style;
    try {
        // The empty name selects the environment's locale. The constructor throws when the system
        // does not have that locale, and style then keeps "." and ",".
        std::locale locale("");
        const auto& punct = std::use_facet<std::numpunct<char>>(locale);
        style.decimalPoint = punct.decimal_point();
        style.groupingSeparator = punct.thousands_sep();
    } catch (const std::exception&) {
    }
    return style;
}

namespace {

std::string grouped(uint64_t whole, char separator) {
    std::string digits = std::to_string(whole);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the number of digits still to come is a multiple of three. For
        // 1234567 that is at i = 1 (six left) and i = 4 (three left), giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string commasToPoints(std::string text) {
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}

}  // namespace

std::string sizeInKB(uint64_t bytes, NumberStyle style) {
    if (bytes == 0) return "Zero KB";
    // Rounds to the nearest thousand, halves up: 1499 bytes give 1 and 1500 give 2. Below 500 the
    // result would be 0, so it is raised to 1 to keep a non-empty size apart from "Zero KB".
    uint64_t kb = (bytes + 500) / 1000;
    if (kb == 0) kb = 1;
    return commasToPoints(grouped(kb, style.groupingSeparator) + " KB");
}

std::string sizeInMB(uint64_t bytes, NumberStyle style) {
    if (bytes == 0) return "Zero MB";
    // Counts in tenths of a megabyte to avoid floating point. 1250000 bytes give 1300000 / 100000
    // = 13, shown as 1.3, and 2000000 bytes give 20, shown as 2 because a zero tenth is left out.
    // The smallest result is 0.1.
    uint64_t tenths = (bytes + 50000) / 100000;
    if (tenths == 0) tenths = 1;
    std::string text = grouped(tenths / 10, style.groupingSeparator);
    if (tenths % 10) text += std::string(1, style.decimalPoint) + char('0' + tenths % 10);
    return commasToPoints(text + " MB");
}

std::string formatDate(Date date, const std::string& pattern, std::optional<int> utcOffsetSeconds) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // floor rounds toward the past, so millis stays within 0 to 999 for dates before 1970 too: a
    // quarter second before the epoch becomes second -1 and 750 milliseconds.
    auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    long millis = long(std::chrono::duration_cast<std::chrono::milliseconds>(date - seconds).count());
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    long offset;
    if (utcOffsetSeconds) {
        offset = *utcOffsetSeconds;
        // Adding the offset first makes the UTC breakdown read as the wall clock at that offset.
        // The tm fields are then used only for digits and names, and the Z field is written from
        // offset itself.
        std::time_t shifted = t + offset;
        gmtime_r(&shifted, &tm);
    } else {
        localtime_r(&t, &tm);
        offset = tm.tm_gmtoff;
    }
    std::string out;
    auto number = [&](long value, size_t width) {
        std::string digits = std::to_string(value);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        out += digits;
    };
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            // Quoted text, in which '' is one quote.
            size_t j = i + 1;
            while (j < pattern.size()) {
                if (pattern[j] == '\'' && j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                    out += '\'';
                    j += 2;
                } else if (pattern[j] == '\'') {
                    break;
                } else {
                    out += pattern[j++];
                }
            }
            // Steps past the closing quote. Without one, j has reached the end of the pattern, so
            // the rest was copied as text and the outer loop stops.
            i = j + 1;
            continue;
        }
        // A run of the same letter is one field, and its length n picks the form and the minimum
        // width.
        size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        switch (c) {
            case 'y': number(n == 2 ? (tm.tm_year + 1900) % 100 : tm.tm_year + 1900, n); break;
            case 'M':
                if (n >= 3)
                    out += months[tm.tm_mon];
                else
                    number(tm.tm_mon + 1, n);
                break;
            case 'd': number(tm.tm_mday, n); break;
            case 'H': number(tm.tm_hour, n); break;
            // The 12-hour clock has no hour 0: both 0 and 12 show as 12, and 13 shows as 1.
            case 'h': number(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, n); break;
            case 'm': number(tm.tm_min, n); break;
            case 's': number(tm.tm_sec, n); break;
            // Fewer than three letters cut the leading digits off instead of rounding. For 45
            // milliseconds, S gives 0, SS gives 04 and SSS gives 045.
            case 'S': number(n >= 3 ? millis : millis / (n == 1 ? 100 : 10), n); break;
            case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
            case 'E': out += days[tm.tm_wday]; break;
            case 'Z': {
                // The sign is written separately, so the divisions work on the absolute value. An
                // offset of -12600 gives 3 hours and 30 minutes: -0330, or -03:30 with five
                // letters.
                long a = std::labs(offset);
                out += offset < 0 ? '-' : '+';
                number(a / 3600, 2);
                if (n >= 5) out += ':';
                number(a % 3600 / 60, 2);
                break;
            }
            default: out.append(n, c); break;
        }
        i += n;
    }
    return out;
}

Localizer& Localizer::main() {
    static Localizer localizer;
    return localizer;
}

void Localizer::setTables(std::map<std::string, std::string> defaultTable,
                          std::optional<std::map<std::string, std::string>> englishTable) {
    std::lock_guard lock(mutex_);
    table_ = std::move(defaultTable);
    english_ = std::move(englishTable);
}

void Localizer::setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
}

std::vector<std::string> Localizer::preferredLanguages() const {
    {
        std::lock_guard lock(mutex_);
        // A list that was set wins over the environment, even when it is empty.
        if (languages_) return *languages_;
    }
    std::vector<std::string> out;
    auto add = [&](std::string item) {
        // Cuts off the encoding and the modifier, so de_DE.UTF-8 becomes de_DE. C and POSIX name
        // no language and are left out.
        item = item.substr(0, item.find_first_of(".@"));
        if (!item.empty() && item != "C" && item != "POSIX") out.push_back(item);
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string all = list;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            add(all.substr(start, end - start));
            start = end + 1;
        }
    }
    // LANG counts only when LANGUAGE gave no usable entry.
    if (out.empty())
        if (const char* lang = std::getenv("LANG")) add(lang);
    return out;
}

namespace {
bool firstIsEnglish(const std::vector<std::string>& languages) {
    if (languages.empty()) return false;
    const std::string& first = languages.front();
    // The separator is part of the test so that a longer code merely starting with "en" does not
    // pass as English.
    return first == "en" || first.rfind("en_", 0) == 0 || first.rfind("en-", 0) == 0;
}
}  // namespace

std::string Localizer::localized(const std::string& key) const { return localized(key, {}); }

std::string Localizer::localized(const std::string& key, const std::vector<std::string>& variables) const {
    // Has to come before the lock, because preferredLanguages locks mutex_ itself and would
    // deadlock under it.
    auto languages = preferredLanguages();
    std::lock_guard lock(mutex_);
    // A key the table lacks stands for its own text, and its placeholders are filled in as well.
    auto lookup = [&](const std::map<std::string, std::string>& table) {
        auto it = table.find(key);
        return formatWithVariables(it == table.end() ? key : it->second, variables);
    };
    std::string text = lookup(table_);
    if (text == key && !firstIsEnglish(languages) && english_) text = lookup(*english_);
    return text;
}

std::string formatWithVariables(const std::string& format, const std::vector<std::string>& variables) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            if (next < variables.size()) out += variables[next];
            // Counted even when no variable was left, in which case the placeholder simply
            // disappears.
            ++next;
            ++i;
        } else {
            size_t j = i + 1;
            size_t position = 0;
            // The bound on position stops the number from growing until it overflows; a longer run
            // of digits then fails the "$" test below.
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 1000)
                position = position * 10 + size_t(format[j++] - '0');
            if (j + 1 < format.size() && j > i + 1 && format[j] == '$' && format[j + 1] == '@' && position >= 1) {
                // Positions count from 1 and leave next alone: "%2$@ %1$@" with the variables a
                // and b gives "b a". A position beyond the list adds nothing.
                if (position <= variables.size()) out += variables[position - 1];
                i = j + 1;
            } else {
                // Not a known placeholder: only the "%" is copied here, and the loop goes on with
                // the character after it, so "%d" comes out unchanged.
                out += format[i];
            }
        }
    }
    return out;
}

}  // namespace support
