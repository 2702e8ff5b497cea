#pragma once
// Where the programs keep their files: the user's caches and documents folders, the shared
// container both deliverables see, and the preset store inside it. Each is a setting with an
// XDG default; tests and the programs set them.
//   caches     $XDG_CACHE_HOME/<applicationName>, else ~/.cache/<applicationName>
//   documents  the XDG documents folder (XDG_DOCUMENTS_DIR, user-dirs.dirs), else ~/Documents
//   container  $XDG_DATA_HOME/<group identifier>, else ~/.local/share/<group identifier>
//   store      <container of the default group>/Presets
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"

namespace platform {

enum class SearchPathDirectory { cachesDirectory, documentDirectory };

class StorageFolders {
public:
    static StorageFolders& shared();

    // The name of the per-application folder under the caches root.
    std::string applicationName() const;
    void setApplicationName(std::string name);
    // The app-group identifier of the shared container the store lives in.
    std::string applicationGroupIdentifier() const;
    void setApplicationGroupIdentifier(std::string identifier);

    URL cachesDirectory() const;
    URL documentsDirectory() const;
    // The shared container of an application group.
    URL containerURL(const std::string& groupIdentifier) const;
    URL presetStoreDirectory() const;

    // Overrides; an absent value restores the default.
    void setCachesDirectory(std::optional<std::string> path);
    void setDocumentsDirectory(std::optional<std::string> path);
    // The folder that holds every group's container.
    void setContainersRoot(std::optional<std::string> path);
    void setPresetStoreDirectory(std::optional<std::string> path);
    void reset();

private:
    mutable std::mutex mutex_;
    std::string applicationName_ = "oxal";
    std::string groupIdentifier_ = "group.io.tessaly.oxal";
    std::optional<std::string> caches_, documents_, containers_, store_;
};

// The folders a search path names for the user (the first is the one to use).
std::vector<URL> urls(SearchPathDirectory directory);

// The XDG documents folder from an environment and a user-dirs.dirs text (exposed for tests).
std::string xdgDocumentsDirectory(const std::string& home, const char* xdgDocumentsDir, const std::string& userDirsText);

}  // namespace platform
