/*
 * Claims unused file names and compares file locations. A name is claimed by creating the file
 * itself, so the caller receives a path that already exists and is empty.
 */
#include "files/FileNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

namespace tessaly {

std::optional<platform::URL> reserveUniqueFile(const platform::URL& directory, const std::string& stem,
                                               const std::string& ext) {
    for (int n = 1; n < 100000; ++n) {
        std::string name = n == 1 ? stem : stem + " " + std::to_string(n);
        if (!ext.empty()) name += "." + ext;
        platform::URL candidate = directory.appendingPathComponent(name);
        // O_EXCL makes the test and the creation one step, so two callers cannot claim the same
        // name.
        int fd = ::open(candidate.path().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name justifies trying the next number; other errors end the search.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::string lowercased(std::string text) {
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool sameFile(const platform::URL& a, const platform::URL& b) {
    namespace fs = std::filesystem;
    // Existing files are compared by identity, so hard links match too. Otherwise the paths are
    // resolved as far as they exist, with the plain text as a last resort.
    std::error_code ec;
    if (fs::exists(a.path(), ec) && fs::exists(b.path(), ec)) {
        bool same = fs::equivalent(a.path(), b.path(), ec);
        if (!ec) return same;
    }
    auto ca = fs::weakly_canonical(a.path(), ec);
    if (ec) return a.path() == b.path();
    auto cb = fs::weakly_canonical(b.path(), ec);
    if (ec) return a.path() == b.path();
    return ca == cb;
}

}  // namespace tessaly
