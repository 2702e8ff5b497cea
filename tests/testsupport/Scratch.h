#pragma once
// A temporary folder for a test, removed with everything in it when the test ends.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem = "tessaly-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) root_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    // Sorted names of the entries directly inside the folder.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Writes `content` to `name` (folders created as needed); returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        const auto p = root_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

private:
    std::filesystem::path root_;
};

// Points XDG_DATA_HOME at a folder of the test process's own, removed at exit, so the programs
// under test keep their shared folders (the preset store) out of the user's home.
inline const std::filesystem::path& useScratchDataHome() {
    static ScratchDir dir("tessaly-data");
    static const bool set = ::setenv("XDG_DATA_HOME", dir.root().c_str(), 1) == 0;
    (void)set;
    return dir.root();
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
