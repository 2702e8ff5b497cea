/*
 * Keeps a JSON object in memory as the working copy of a file. The constructor fills it through
 * reload, the typed getters answer from memory alone, and a change updates memory first and then
 * rewrites the whole file. The members that touch the values take mutex_ themselves, so they must
 * not call one another while holding it. serialise and parse belong together: the layout of one
 * member per line is what makes recovery line by line possible.
 */
#include "support/StateStore.h"

#include <filesystem>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Error.h"
#include "support/Folders.h"

namespace support {

StateStore::StateStore(std::string path) : path_(std::move(path)) { reload(); }

nlohmann::json StateStore::parse(const std::string& text) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object and so falls through to the salvage. The result is an object either way, empty
    // when nothing can be read.
    nlohmann::json whole = nlohmann::json::parse(text, nullptr, false);
    if (whole.is_object()) return whole;
    // Salvage: every line that is one `"key": value` member on its own.
    nlohmann::json out = nlohmann::json::object();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        // The comma that separates this member from the next would make the one-member object
        // built below invalid.
        if (!line.empty() && line.back() == ',') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '"') continue;
        nlohmann::json member = nlohmann::json::parse("{" + line.substr(first) + "}", nullptr, false);
        // A line holding two members, or opening a value that continues on the next line, is
        // dropped. For a repeated key the later line wins.
        if (member.is_object() && member.size() == 1) out[member.begin().key()] = member.begin().value();
    }
    return out;
}

std::string StateStore::serialise(const nlohmann::json& object) {
    std::string out = "{\n";
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        // The compact dump keeps even a nested value on one line. The replace handler writes
        // U+FFFD for invalid UTF-8, where the default handler would throw.
        out += "  " + nlohmann::json(it.key()).dump() + ": " +
               it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += "\n}\n";
    return out;
}

// Memory is replaced by what the file holds, so a value whose write failed is lost here.
void StateStore::reload() {
    std::lock_guard lock(mutex_);
    auto text = readSmallFile(path_, maximumFileBytes);
    values_ = text ? parse(*text) : nlohmann::json::object();
}

bool StateStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

std::optional<std::string> StateStore::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<int64_t> StateStore::integer(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this test has to come first. A value above INT64_MAX reads as missing instead of
    // turning negative.
    if (it->is_number_unsigned())
        return it->get<uint64_t>() <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(it->get<uint64_t>())) : std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    return std::nullopt;
}

std::optional<bool> StateStore::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<double> StateStore::number(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

bool StateStore::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    return writeLocked();
}

bool StateStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    return writeLocked();
}

bool StateStore::removeAll() {
    std::lock_guard lock(mutex_);
    values_ = nlohmann::json::object();
    return writeLocked();
}

// The caller holds mutex_; it is not recursive, so it must not be locked again here.
bool StateStore::writeLocked() {
    try {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
        std::string text = serialise(values_);
        platform::writeAtomically(platform::URL(path_), text.data(), text.size());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace support
