#pragma once
// File URLs and the file manager.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// A file URL; only file paths are used here.
class URL {
public:
    URL() = default;
    explicit URL(std::string path) : path_(std::move(path)) {}
    static URL fileURLWithPath(std::string path) { return URL(std::move(path)); }

    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    std::string lastPathComponent() const;
    // Extension without the dot, as written (case kept); empty when none.
    std::string pathExtension() const;
    URL deletingPathExtension() const;
    URL appendingPathExtension(const std::string& ext) const;
    URL deletingLastPathComponent() const;
    URL appendingPathComponent(const std::string& component) const;
    std::string absoluteString() const { return "file://" + path_; }

    bool operator==(const URL& other) const { return path_ == other.path_; }
    bool operator!=(const URL& other) const { return !(*this == other); }

private:
    std::string path_;
};

class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExists(const std::string& path) const;
    bool fileExists(const std::string& path, bool& isDirectory) const;
    bool isReadableFile(const std::string& path) const;
    bool isWritableFile(const std::string& path) const;
    // These throw platform::Error (domain "NSCocoaErrorDomain") on failure.
    void removeItem(const URL& url) const;
    void copyItem(const URL& from, const URL& to) const;
    void moveItem(const URL& from, const URL& to) const;
    void createDirectory(const URL& url, bool withIntermediateDirectories = true) const;
    std::vector<URL> contentsOfDirectory(const URL& url) const;
    URL temporaryDirectory() const;
    // A path beside `url` that does not exist yet: stem + suffix (+ " n") + "." + ext.
    URL uniqueURL(const URL& directory, const std::string& stem, const std::string& ext) const;
};

// Reads a whole file that outside content names: only a regular file, refused (before anything
// is read) when it is larger than `maximumSize`. False, with the reason as a sentence, otherwise.
bool readRegularFile(const std::string& path, size_t maximumSize, std::string& bytes, std::string& reason);

}  // namespace platform
