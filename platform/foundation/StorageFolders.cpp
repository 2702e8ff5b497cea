/*
 * Works out where the application keeps caches, documents, shared containers and presets. Each
 * lookup prefers a path given to the matching setter, then XDG environment variables, then a
 * default under the home directory; the documents lookup also consults the user-dirs.dirs file.
 * Results are not remembered, so a changed variable or file takes effect on the next call. The
 * instance from shared() holds the overrides and names, mutex_ is taken around each access to
 * them, and urls() answers from that instance.
 */
#include "platform/foundation/StorageFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/foundation/Console.h"

namespace platform {

namespace {
constexpr size_t kMaximumUserDirsSize = 64 * 1024;

// An empty HOME counts as unset; the password database is asked next, and /tmp serves when that
// has no entry for the user.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // XDG: relative paths in these variables are invalid and ignored.
    return value && value[0] == '/' ? std::string(value) : fallback;
}

// The user's folder settings: a short text file. One that is no regular file, or larger than
// such a file gets, is passed over with a message.
std::string readUserDirs(const std::string& path) {
    struct stat st {};
    // A file that cannot be found gives empty text silently; one that is found but refused also
    // prints the reason.
    if (::stat(path.c_str(), &st) != 0) return {};
    std::string text, reason;
    if (readRegularFile(path, kMaximumUserDirsSize, text, reason)) return text;
    print(path + " not read: " + reason);
    return {};
}
}  // namespace

std::string xdgDocumentsDirectory(const std::string& home, const char* xdgDocumentsDir, const std::string& userDirsText) {
    if (xdgDocumentsDir && xdgDocumentsDir[0] == '/') return xdgDocumentsDir;
    // user-dirs.dirs lines: XDG_DOCUMENTS_DIR="$HOME/Documents" (absolute, or relative to $HOME).
    std::istringstream lines(userDirsText);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // The prefix is five characters long: with home /home/u, $HOME/Docs becomes /home/u/Docs.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // A folder equal to home itself is passed over, as is a relative path. The search then
        // goes on, so the first acceptable line wins.
        if (!value.empty() && value[0] == '/' && value != home && value != home + "/") return value;
    }
    return home + "/Documents";
}

StorageFolders& StorageFolders::shared() {
    static StorageFolders folders;
    return folders;
}

std::string StorageFolders::applicationName() const {
    std::lock_guard lock(mutex_);
    return applicationName_;
}

void StorageFolders::setApplicationName(std::string name) {
    std::lock_guard lock(mutex_);
    applicationName_ = std::move(name);
}

std::string StorageFolders::applicationGroupIdentifier() const {
    std::lock_guard lock(mutex_);
    return groupIdentifier_;
}

void StorageFolders::setApplicationGroupIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    groupIdentifier_ = std::move(identifier);
}

URL StorageFolders::cachesDirectory() const {
    std::lock_guard lock(mutex_);
    // An override is used as it stands; only the default gets the application name appended.
    if (caches_) return URL(*caches_);
    return URL(envOr("XDG_CACHE_HOME", homeDirectory() + "/.cache")).appendingPathComponent(applicationName_);
}

URL StorageFolders::documentsDirectory() const {
    std::lock_guard lock(mutex_);
    if (documents_) return URL(*documents_);
    const std::string home = homeDirectory();
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string config = configHome && configHome[0] == '/' ? std::string(configHome) : home + "/.config";
    return URL(xdgDocumentsDirectory(home, std::getenv("XDG_DOCUMENTS_DIR"), readUserDirs(config + "/user-dirs.dirs")));
}

URL StorageFolders::containerURL(const std::string& groupIdentifier) const {
    std::lock_guard lock(mutex_);
    // The override replaces only the root, so the group identifier is appended in either case.
    URL root(containers_ ? *containers_ : envOr("XDG_DATA_HOME", homeDirectory() + "/.local/share"));
    return root.appendingPathComponent(groupIdentifier);
}

URL StorageFolders::presetStoreDirectory() const {
    {
        // The lock ends with this block because the two calls below take mutex_ themselves;
        // holding it would deadlock on a non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (store_) return URL(*store_);
    }
    return containerURL(applicationGroupIdentifier()).appendingPathComponent("Presets");
}

void StorageFolders::setCachesDirectory(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    caches_ = std::move(path);
}

void StorageFolders::setDocumentsDirectory(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    documents_ = std::move(path);
}

void StorageFolders::setContainersRoot(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    containers_ = std::move(path);
}

void StorageFolders::setPresetStoreDirectory(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    store_ = std::move(path);
}

// Drops the four path overrides; the application name and group identifier stay.
void StorageFolders::reset() {
    std::lock_guard lock(mutex_);
    caches_.reset();
    documents_.reset();
    containers_.reset();
    store_.reset();
}

std::vector<URL> urls(SearchPathDirectory directory) {
    // Any value other than cachesDirectory yields the documents folder.
    auto& folders = StorageFolders::shared();
    return {directory == SearchPathDirectory::cachesDirectory ? folders.cachesDirectory()
                                                              : folders.documentsDirectory()};
}

}  // namespace platform
