/*
 * Finds names and ids that are not yet taken. The vector overloads copy their list into a std::set
 * and forward to the set overloads, which use its quick lookup and its sorted ends; a caller with
 * many requests can keep a set and avoid the copies. Nothing is reserved: unless the caller adds
 * each result to its list, the next call gives the same answer.
 */
#include "presets/Uniquifier.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>

namespace tessaly {

namespace {

bool isWhiteSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && isWhiteSpace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && isWhiteSpace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

// A decimal integer with an optional sign, digits only, inside the 64-bit range.
std::optional<int64_t> integerWord(const std::string& word) {
    size_t i = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    // Empty, or a sign alone.
    if (i == word.size()) return std::nullopt;
    for (size_t j = i; j < word.size(); ++j)
        if (word[j] < '0' || word[j] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(word.c_str(), &end, 10);
    // A number beyond 64 bits counts as ordinary text, so it stays in the name and " 1" is added
    // after it.
    if (errno == ERANGE || end != word.c_str() + word.size()) return std::nullopt;
    return int64_t(v);
}

}  // namespace

std::string Uniquifier::getUniqueName(const std::string& compare, const std::vector<std::string>& to,
                                      const std::optional<std::string>& addingText) {
    return getUniqueName(compare, std::set<std::string>(to.begin(), to.end()), addingText);
}

std::string Uniquifier::getUniqueName(const std::string& compare, const std::set<std::string>& taken,
                                      const std::optional<std::string>& addingText) {
    const std::string name = trimmed(compare);
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= compare.size()) {
        size_t space = compare.find(' ', start);
        if (space == std::string::npos) space = compare.size();
        // Runs of spaces yield no empty words, so a base rebuilt from the words has single spaces.
        if (space > start) words.push_back(compare.substr(start, space - start));
        start = space + 1;
    }
    std::string base = name;
    int64_t counter = 1;
    // A number alone is a name, not a counter: a taken "42" becomes "42 1".
    if (words.size() >= 2) {
        if (auto n = integerWord(words.back())) {
            // Starts at the number itself, not one above. A taken "Pad 3" is tried once more
            // before "Pad 4", while a taken "Pad 03" can become "Pad 3".
            counter = *n;
            base.clear();
            for (size_t i = 0; i + 1 < words.size(); ++i) base += (i ? " " : "") + words[i];
        }
    }
    // An empty added text could never make a new candidate.
    const bool adding = addingText && !addingText->empty();
    std::string candidate = name;
    bool counterExhausted = false;
    // A free name leaves at once, only trimmed. Otherwise each added text builds on the last: with
    // " copy", "Pad" becomes "Pad copy", then "Pad copy copy".
    while (taken.count(candidate)) {
        if (adding) {
            candidate += *addingText;
        } else if (!counterExhausted) {
            candidate = base + " " + std::to_string(counter);
            // Tested before counting on, because incrementing the maximum would overflow, which is
            // undefined for signed integers.
            if (counter == std::numeric_limits<int64_t>::max())
                counterExhausted = true;
            else
                ++counter;
        } else {
            // Past the largest counter: keep appending a word until the name is free.
            candidate += " 1";
        }
    }
    return candidate;
}

int64_t Uniquifier::getSafeID(const std::vector<int64_t>& ids, bool usesNegativeIDs) {
    return getSafeID(std::set<int64_t>(ids.begin(), ids.end()), usesNegativeIDs);
}

int64_t Uniquifier::getSafeID(const std::set<int64_t>& taken, bool usesNegativeIDs) {
    if (!usesNegativeIDs) {
        if (taken.empty()) return 1;
        int64_t highest = *taken.rbegin();
        // Gaps are not filled: 3 and 9 give 10. With only negative ids the result can be 0, as for
        // −5 and −1.
        if (highest < std::numeric_limits<int64_t>::max()) return highest + 1;
        // No id above the highest: the smallest free positive one (the list is finite).
        int64_t c = 1;
        while (taken.count(c)) ++c;
        return c;
    }
    int64_t lowest = taken.empty() ? 0 : *taken.begin();
    // Ids 4 and 7 give −1, and a lowest id of −3 gives −4. The minimum is excluded because
    // subtracting 1 would overflow.
    if (lowest > std::numeric_limits<int64_t>::min()) return std::min<int64_t>(lowest - 1, -1);
    // With the minimum taken, the free negative id nearest zero is used.
    int64_t c = -1;
    while (taken.count(c)) --c;
    return c;
}

}  // namespace tessaly
