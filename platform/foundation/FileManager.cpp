/*
 * Handles paths as text and files through std::filesystem and POSIX calls. The URL methods only
 * cut and join strings, without looking at the disk, and return new values. The FileManager calls
 * that change or list something turn an error code into a thrown Error, while its existence and
 * access tests just answer false. readRegularFile() reports failure by its result and a sentence
 * in `reason` instead.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include "platform/foundation/Error.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string::size_type lastSlash(const std::string& path) {
    // Skips trailing slashes but keeps the first character. For "/a/b//" the search starts at b
    // and finds the slash at index 2; for "/" it finds index 0.
    auto end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    return path.rfind('/', end - 1);
}
}  // namespace

std::string URL::lastPathComponent() const {
    std::string trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    // "/a/b/" gives "b". "/" gives an empty string, as nothing follows its slash.
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string URL::pathExtension() const {
    std::string name = lastPathComponent();
    auto dot = name.rfind('.');
    // A dot in front marks a hidden file, not an extension: ".profile" has none, while "a.tar.gz"
    // has "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

URL URL::deletingPathExtension() const {
    std::string ext = pathExtension();
    if (ext.empty()) return *this;
    std::string trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The 1 is for the dot. "/x/a.txt/" is trimmed to 8 characters, and 8 - 3 - 1 leaves the 4 of
    // "/x/a".
    return URL(trimmed.substr(0, trimmed.size() - ext.size() - 1));
}

URL URL::appendingPathExtension(const std::string& ext) const {
    if (ext.empty()) return *this;
    std::string trimmed = path_;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // With its slash left on, "/x/a/" plus "txt" would become "/x/a/.txt", a hidden file inside
    // the folder, instead of "/x/a.txt".
    return URL(trimmed + "." + ext);
}

URL URL::deletingLastPathComponent() const {
    auto slash = lastSlash(path_);
    // A bare name such as "a" lies in the current folder. The root is its own parent.
    if (slash == std::string::npos) return URL(".");
    if (slash == 0) return URL("/");
    return URL(path_.substr(0, slash));
}

URL URL::appendingPathComponent(const std::string& component) const {
    if (path_.empty()) return URL(component);
    if (path_.back() == '/') return URL(path_ + component);
    return URL(path_ + "/" + component);
}

FileManager& FileManager::defaultManager() {
    static FileManager manager;
    return manager;
}

bool FileManager::fileExists(const std::string& path) const {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
    std::error_code ec;
    // Follows symbolic links: a link to a folder counts as a directory, and one whose target is
    // gone as not existing.
    auto status = fs::status(path, ec);
    isDirectory = fs::is_directory(status);
    return fs::exists(status);
}

bool FileManager::isReadableFile(const std::string& path) const { return ::access(path.c_str(), R_OK) == 0; }

bool FileManager::isWritableFile(const std::string& path) const { return ::access(path.c_str(), W_OK) == 0; }

void FileManager::removeItem(const URL& url) const {
    std::error_code ec;
    // Looks at the link itself, so a link without a target can be removed too. The test is needed
    // because remove_all() does not treat a missing path as an error.
    if (!fs::exists(fs::symlink_status(url.path(), ec))) throw Error(NSCocoaErrorDomain, 4, "No such file: " + url.path());
    fs::remove_all(url.path(), ec);
    if (ec) throw Error(NSCocoaErrorDomain, 513, "Could not remove " + url.path() + ": " + ec.message());
}

void FileManager::copyItem(const URL& from, const URL& to) const {
    std::error_code ec;
    // Refused up front, since a recursive copy onto an existing folder would merge into it.
    if (fs::exists(to.path(), ec)) throw Error(NSCocoaErrorDomain, 516, "File exists: " + to.path());
    fs::copy(from.path(), to.path(), fs::copy_options::recursive, ec);
    if (ec) throw Error(NSCocoaErrorDomain, 512, "Could not copy " + from.path() + ": " + ec.message());
}

void FileManager::moveItem(const URL& from, const URL& to) const {
    std::error_code ec;
    // Unlike copyItem(), this replaces an existing file at the target. A rename between two file
    // systems fails and so throws.
    fs::rename(from.path(), to.path(), ec);
    if (ec) throw Error(NSCocoaErrorDomain, 512, "Could not move " + from.path() + ": " + ec.message());
}

void FileManager::createDirectory(const URL& url, bool withIntermediateDirectories) const {
    std::error_code ec;
    if (withIntermediateDirectories)
        fs::create_directories(url.path(), ec);
    else
        fs::create_directory(url.path(), ec);
    // Neither call reports an existing directory as an error, so asking for one again doesn't
    // throw.
    if (ec) throw Error(NSCocoaErrorDomain, 512, "Could not create " + url.path() + ": " + ec.message());
}

std::vector<URL> FileManager::contentsOfDirectory(const URL& url) const {
    std::vector<URL> result;
    std::error_code ec;
    // When the folder can't be opened, the iterator equals the end, so the loop is skipped and ec
    // is tested after it. The order of entries is unspecified.
    for (const auto& entry : fs::directory_iterator(url.path(), ec)) result.emplace_back(entry.path().string());
    if (ec) throw Error(NSCocoaErrorDomain, 260, "Could not list " + url.path() + ": " + ec.message());
    return result;
}

URL FileManager::temporaryDirectory() const {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    return URL(ec ? std::string("/tmp") : dir.string());
}

URL FileManager::uniqueURL(const URL& directory, const std::string& stem, const std::string& ext) const {
    auto make = [&](const std::string& name) {
        return directory.appendingPathComponent(ext.empty() ? name : name + "." + ext);
    };
    URL candidate = make(stem);
    // Numbers start at 2: if "Take" exists the next try is "Take 2", then "Take 3". Nothing is
    // created here, so the name is free only as of this check.
    for (int n = 2; fileExists(candidate.path()); ++n) candidate = make(stem + " " + std::to_string(n));
    return candidate;
}

bool readRegularFile(const std::string& path, size_t maximumSize, std::string& bytes, std::string& reason) {
    const std::string name = "The file “" + URL(path).lastPathComponent() + "”";
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = name + " couldn’t be opened (" + std::strerror(errno) + ").";
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file read below even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = name + " couldn’t be opened because it is not a regular file.";
        return false;
    }
    // Tested before the reserve below, so an oversized file costs no memory. A file of exactly
    // maximumSize bytes passes.
    if (uint64_t(st.st_size) > maximumSize) {
        reason = name + " is too large (" + std::to_string(st.st_size) + " bytes, more than the " +
                 std::to_string(maximumSize) + " it may hold).";
        return false;
    }
    // Failures up to here leave `bytes` as it was. A later one may leave part of the file in it,
    // so use it only when the result is true.
    bytes.clear();
    bytes.reserve(size_t(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal arrived before any data was read, so the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = name + " couldn’t be read (" + std::strerror(errno) + ").";
            return false;
        }
        // 0 marks the end of the file, which may come before st_size if the file has shrunk since.
        if (n == 0) break;
        // A file that grows while it is read stops at the limit too.
        if (bytes.size() + size_t(n) > maximumSize) {
            reason = name + " is too large (more than the " + std::to_string(maximumSize) + " bytes it may hold).";
            return false;
        }
        bytes.append(chunk, size_t(n));
    }
    return true;
}

}  // namespace platform
