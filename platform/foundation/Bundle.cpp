/*
 * Keeps a process-wide table of typed values and a resource folder, both behind one mutex. The
 * typed readers go through object(), which copies the value out under the lock, so they inspect
 * their copy unlocked and no reference into the map escapes. The standalone test reads the table
 * afresh on each call, so its answer follows later changes to the identifier.
 */
#include "platform/foundation/Bundle.h"

#include <filesystem>

namespace platform {

Bundle& Bundle::main() {
    static Bundle bundle;
    return bundle;
}

std::optional<InfoValue> Bundle::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Bundle::string(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    // A value of another type reads as absent: a key that holds the bool true gives nullopt here,
    // not "true".
    if (auto* text = std::get_if<std::string>(&*value)) return *text;
    return std::nullopt;
}

std::vector<std::string> Bundle::stringArray(const std::string& key) const {
    auto value = object(key);
    if (!value) return {};
    if (auto* list = std::get_if<std::vector<std::string>>(&*value)) return *list;
    return {};
}

void Bundle::setObject(const std::string& key, InfoValue value) {
    std::lock_guard lock(mutex_);
    info_[key] = std::move(value);
}

void Bundle::removeObject(const std::string& key) {
    std::lock_guard lock(mutex_);
    info_.erase(key);
}

void Bundle::clear() {
    std::lock_guard lock(mutex_);
    info_.clear();
}

std::string Bundle::resourcePath() const {
    std::lock_guard lock(mutex_);
    if (!resourcePath_.empty()) return resourcePath_;
    std::error_code ec;
    // Linux's link to the running executable. If it can't be read, ec is set and the current
    // folder stands in.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

void Bundle::setResourcePath(std::string path) {
    std::lock_guard lock(mutex_);
    resourcePath_ = std::move(path);
}

bool isStandaloneBundleIdentifier(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return true;
    return bundleIdentifier->find("-AU") == std::string::npos;
}

bool mainBundleIsStandalone() { return isStandaloneBundleIdentifier(Bundle::main().string("CFBundleIdentifier")); }

}  // namespace platform
