/*
 * Works out the support layer's folder paths and reads small files whole; a root given to setRoot,
 * shared under rootMutex, wins over the environment in later calls, while paths handed out earlier
 * keep their old place.
 */
#include "support/Folders.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace support {
namespace {

std::mutex rootMutex;
std::optional<std::string> rootOverride;

// A variable counts only when it starts with '/', so an empty or relative value falls through to
// HOME, and an unset or empty HOME to /tmp.
std::string xdg(const char* variable, const char* fallback, const char* sub) {
    {
        std::lock_guard lock(rootMutex);
        if (rootOverride) return *rootOverride + "/" + sub;
    }
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return std::string(value) + "/tessaly";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/" + fallback + "/tessaly";
}

}  // namespace

std::string Folders::state() { return xdg("XDG_STATE_HOME", ".local/state", "state"); }
std::string Folders::config() { return xdg("XDG_CONFIG_HOME", ".config", "config"); }
std::string Folders::data() { return xdg("XDG_DATA_HOME", ".local/share", "data"); }

void Folders::setRoot(std::optional<std::string> root) {
    std::lock_guard lock(rootMutex);
    rootOverride = std::move(root);
}

std::optional<std::string> readSmallFile(const std::string& path, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buffer[8192];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last, short read puts the stream in a failed state, but gcount() still tells how
        // many bytes came, so the tail is kept.
        out.append(buffer, size_t(in.gcount()));
        if (out.size() > maxBytes) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return out;
}

}  // namespace support
