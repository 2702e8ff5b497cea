#pragma once
// The support layer's folders, with XDG defaults:
//   state   $XDG_STATE_HOME/tessaly, else ~/.local/state/tessaly (event sinks, queues of unsent posts)
//   config  $XDG_CONFIG_HOME/tessaly, else ~/.config/tessaly (settings, the analytics and review stores)
//   data    $XDG_DATA_HOME/tessaly, else ~/.local/share/tessaly (the installation-id store)
#include <optional>
#include <string>

namespace support {

struct Folders {
    static std::string state();
    static std::string config();
    static std::string data();
    // Puts all three under one folder (root/state, root/config, root/data); nothing restores the defaults.
    static void setRoot(std::optional<std::string> root);
};

// Reads a whole file of at most maxBytes; nothing when it is missing, unreadable or larger.
std::optional<std::string> readSmallFile(const std::string& path, size_t maxBytes);

}  // namespace support
