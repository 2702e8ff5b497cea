/*
 * Picks the asset folder from two sources in order: a non-empty environment variable, returned as
 * it is, then the first line of a small file in the bundle, which must name an existing directory
 * by absolute path.
 */
#include "extension/dsp/AssetFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sampler/table/AssetLocations.h"

namespace oxal::lv2 {

std::string pluginAssetRoot(const char* bundlePath) {
    if (const char* env = std::getenv(tessaly::AssetLocations::kRootVariable); env && *env) return env;
    if (!bundlePath || !*bundlePath) return {};
    const auto file = std::filesystem::path(bundlePath) / kAssetFolderFile;
    std::error_code error;
    // A path, not a document: a few kilobytes at most.
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > 4096 || error)
        return {};
    // A file that cannot be opened leaves the line empty, and an empty path is not absolute, so
    // the result is empty too.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::filesystem::path folder(line);
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return {};
    return folder.string();
}

}  // namespace oxal::lv2
