/*
 * Builds the asset paths from environment variables on each call, caching nothing, and decides
 * whether a path lies inside a folder once both are resolved on the file system.
 */
#include "sampler/table/AssetLocations.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tessaly {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::string AssetLocations::defaultAssetRoot() {
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty()) data = environment("HOME") + "/.local/share";
    return data + "/tessaly/assets";
}

std::string AssetLocations::assetRoot() {
    const std::string root = environment(kRootVariable);
    return root.empty() ? defaultAssetRoot() : root;
}

std::string AssetLocations::soundTablePath() { return assetRoot() + "/" + kSoundTable; }

std::string AssetLocations::sfzFolderPath() { return assetRoot() + "/" + kSampleSets; }

bool AssetLocations::isInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return false;
    auto root = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) return false;
    // A trailing slash leaves an empty last component; dropping it makes "/a/b/" compare like
    // "/a/b", while the root "/" stays whole.
    if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
    const auto relative = resolved.lexically_relative(root);
    // Against "/a/b", "/a/b/c" gives "c" and is inside; "/a/bc" gives "../bc" and the folder
    // itself gives ".", and both are refused.
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace tessaly
