#pragma once
// Which asset folder (sound table, sample sets) the plug-in plays. Hosts may run plug-ins with an
// environment of their own (another XDG_DATA_HOME, no TESSALY_ASSET_ROOT), so the installed
// bundle names the folder it was installed for in a small file, "asset-folder".
#include <string>

namespace oxal::lv2 {

inline constexpr const char* kAssetFolderFile = "asset-folder";

// TESSALY_ASSET_ROOT when set; else the folder the bundle's file names (one absolute path to a
// folder; anything else is ignored); else empty, meaning the default folder.
std::string pluginAssetRoot(const char* bundlePath);

}  // namespace oxal::lv2
