#pragma once
// A small store of named values kept in a JSON object file, one member per line, written through
// atomically on every change. A damaged file keeps every line that still reads; a value of the
// wrong kind reads as missing without touching the others; members this version does not know
// are kept when the file is rewritten. Safe to use from several threads.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace support {

class StateStore {
public:
    // Files above this size are ignored (read as empty).
    static constexpr size_t maximumFileBytes = size_t(1) << 20;

    explicit StateStore(std::string path);

    const std::string& path() const { return path_; }

    bool contains(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;

    // Each change writes the file; a failed write keeps the value in memory and says so (false).
    bool set(const std::string& key, nlohmann::json value);
    bool remove(const std::string& key);
    bool removeAll();
    void reload();

    // The members a file's text holds, salvaging line by line when the whole does not parse.
    static nlohmann::json parse(const std::string& text);
    static std::string serialise(const nlohmann::json& object);

private:
    bool writeLocked();
    std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace support
