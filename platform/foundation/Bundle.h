#pragma once
// The application bundle's information dictionary (settable: the application and tests fill it).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using InfoValue = std::variant<std::string, std::vector<std::string>, bool, double>;

class Bundle {
public:
    static Bundle& main();

    std::optional<InfoValue> object(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::vector<std::string> stringArray(const std::string& key) const;
    void setObject(const std::string& key, InfoValue value);
    void removeObject(const std::string& key);
    void clear();

    // Folder of the bundle's resources (the executable's folder unless set).
    std::string resourcePath() const;
    void setResourcePath(std::string path);

private:
    mutable std::mutex mutex_;
    std::map<std::string, InfoValue> info_;
    std::string resourcePath_;
};

// Whether a bundle identifier is the standalone application's: true without an identifier, false
// when it contains "-AU" (case-sensitive, the plug-in's), true otherwise.
bool isStandaloneBundleIdentifier(const std::optional<std::string>& bundleIdentifier);
// The rule above applied to the main bundle's "CFBundleIdentifier".
bool mainBundleIsStandalone();

}  // namespace platform
