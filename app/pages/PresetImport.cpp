/*
 * Runs an import as a chain of early returns: type and size of the source, a new temporary folder,
 * the copy, the copy's size, then parsing. Each failure sets the error and returns with no copy.
 */
#include "app/pages/PresetImport.h"

#include <stdlib.h>

#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "presets/Preset.h"

namespace tessaly {

ImportCopy::~ImportCopy() {
    // The error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

CheckedImport checkedImportCopy(const std::string& path, uintmax_t maximumBytes) {
    namespace fs = std::filesystem;
    CheckedImport out;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        out.error = "the file cannot be read";
        return out;
    }
    const auto size = fs::file_size(path, ec);
    if (ec || size > maximumBytes) {
        out.error = ec ? "the file cannot be read" : "the file is too large to import";
        return out;
    }
    std::string pattern =
        (fs::path(platform::FileManager::defaultManager().temporaryDirectory().path()) / "import-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        out.error = "the file cannot be read";
        return out;
    }
    // Owning the folder from here on lets each later return delete it; ownership passes to the
    // result only after parsing succeeds.
    auto copy = std::make_unique<ImportCopy>();
    copy->folder = pattern;
    copy->file = (fs::path(pattern) / fs::path(path).filename()).string();
    fs::copy_file(path, copy->file, ec);
    // The copy is what is read: a file changed after the checks changes nothing here.
    if (ec || fs::file_size(copy->file, ec) > maximumBytes || ec) {
        out.error = "the file cannot be read";
        return out;
    }
    std::string reason;
    out.dictionary = readDictionary(platform::URL(copy->file), &reason);
    if (!out.dictionary) {
        out.error = reason.empty() ? "the file is not a property list" : reason;
        return out;
    }
    out.copy = std::move(copy);
    return out;
}

}  // namespace tessaly
