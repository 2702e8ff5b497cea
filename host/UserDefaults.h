#pragma once
// A user-defaults store: one property-list dictionary of typed values kept in a file in the
// user's configuration folder. Every change is written through at once (atomically), so a
// crash loses nothing that was set. Safe to use from several threads.
#include <mutex>
#include <optional>
#include <string>
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

namespace vantor {

class UserDefaults {
public:
    // The store at `file`; what the file holds is read now. A missing file is an empty store; an
    // unreadable or malformed one is an empty store too (it is replaced on the first change).
    explicit UserDefaults(platform::URL file);

    // The application's store: <configuration folder>/tessaly/<name>.plist, where the
    // configuration folder is $XDG_CONFIG_HOME, else ~/.config.
    static UserDefaults& standard();
    static platform::URL configurationDirectory();
    static platform::URL standardFile(const std::string& name = "standard");
    // Tests point the standard store at another file (an absent value restores the default).
    static void setStandardFile(std::optional<platform::URL> file);

    const platform::URL& file() const { return file_; }

    std::optional<platform::PlistValue> object(const std::string& key) const;
    // The value under `key` when it is a dictionary, nothing otherwise.
    std::optional<platform::PlistDictionary> dictionary(const std::string& key) const;
    // Stores `value` and writes the file. False (with a printed reason) when the file could not
    // be written; the value is kept in memory either way.
    bool set(const std::string& key, platform::PlistValue value);
    bool removeObject(const std::string& key);
    // Re-reads the file, dropping what is in memory.
    void reload();

private:
    bool writeLocked();
    platform::URL file_;
    mutable std::mutex mutex_;
    platform::PlistDictionary values_;
};

}  // namespace vantor
