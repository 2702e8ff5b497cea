/*
 * Keeps a dictionary of settings in memory as a working copy of one property-list file. The file
 * is read on construction and on reload; lookups are answered from memory, and a change rewrites
 * the whole file before the call returns. Each store guards its values with its own mutex, while a
 * separate one guards the choice of the standard store.
 */
#include "host/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace vantor {

namespace {

// A settings file is small; anything bigger is not ours.
constexpr size_t kMaximumFileSize = size_t(4) << 20;

// Covers both the override and the map of stores inside standard().
std::mutex standardMutex;
std::optional<platform::URL> standardOverride;

// A missing file is the normal first start and gives an empty dictionary silently; an unreadable
// file or one with another root value prints a message and also gives an empty one.
platform::PlistDictionary readStore(const platform::URL& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file.path(), ec)) return {};
    platform::PropertyListReadLimits limits;
    limits.maximumSize = kMaximumFileSize;
    limits.maximumDepth = 32;
    try {
        auto value = platform::PropertyListSerialization::propertyList(file, nullptr, limits);
        if (auto* dictionary = value.get<platform::PlistDictionary>()) return std::move(*dictionary);
        platform::print("user defaults " + file.path() + " hold no dictionary; starting empty");
    } catch (const std::exception& e) {
        platform::print("could not read user defaults " + file.path() + ": " + e.what());
    }
    return {};
}

}  // namespace

// Reads from file_, not from the parameter, which has been moved from by then. This needs file_ to
// be declared before values_ in the class.
UserDefaults::UserDefaults(platform::URL file) : file_(std::move(file)), values_(readStore(file_)) {}

platform::URL UserDefaults::configurationDirectory() {
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. With HOME unset or empty too,
    // the result is "./.config" under the working directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return platform::URL(xdg);
    const char* home = std::getenv("HOME");
    return platform::URL(std::string(home && home[0] ? home : ".") + "/.config");
}

platform::URL UserDefaults::standardFile(const std::string& name) {
    return configurationDirectory().appendingPathComponent("tessaly").appendingPathComponent(name + ".plist");
}

void UserDefaults::setStandardFile(std::optional<platform::URL> file) {
    std::lock_guard lock(standardMutex);
    standardOverride = std::move(file);
}

UserDefaults& UserDefaults::standard() {
    // One store per file: a test that points the standard store elsewhere gets a fresh one,
    // and references handed out earlier stay valid.
    static std::map<std::string, std::unique_ptr<UserDefaults>> stores;
    std::lock_guard lock(standardMutex);
    platform::URL file = standardOverride ? *standardOverride : standardFile();
    // The subscript creates an empty slot for a new path. Going back to an earlier path returns
    // its existing store with the values in memory, without reading the file again.
    auto& slot = stores[file.path()];
    if (!slot) slot = std::make_unique<UserDefaults>(file);
    return *slot;
}

std::optional<platform::PlistValue> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returns a copy, made while the lock is held, so later changes by other threads cannot reach
    // it.
    return it->second;
}

std::optional<platform::PlistDictionary> UserDefaults::dictionary(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (auto* dictionary = it->second.get<platform::PlistDictionary>()) return *dictionary;
    return std::nullopt;
}

bool UserDefaults::set(const std::string& key, platform::PlistValue value) {
    std::lock_guard lock(mutex_);
    // Memory changes before the write and is not rolled back if that fails: object() then returns
    // the new value although set gave false, and the next successful write includes it.
    values_[key] = std::move(value);
    return writeLocked();
}

bool UserDefaults::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key counts as success and leaves the file untouched.
    if (values_.erase(key) == 0) return true;
    return writeLocked();
}

void UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    // Replaces everything in memory, including values whose write failed.
    values_ = readStore(file_);
}

// The caller must hold mutex_, since values_ is read here without locking.
bool UserDefaults::writeLocked() {
    try {
        std::error_code ec;
        // The error code keeps this call from throwing; a directory that could not be made is left
        // to show up in the write that follows.
        std::filesystem::create_directories(file_.deletingLastPathComponent().path(), ec);
        platform::writePropertyList(platform::PlistValue(values_), file_);
        return true;
    } catch (const std::exception& e) {
        platform::print("could not write user defaults " + file_.path() + ": " + e.what());
        return false;
    }
}

}  // namespace vantor
