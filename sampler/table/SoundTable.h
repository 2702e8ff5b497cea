#pragma once
// The table of sounds the instrument offers: comma- or tab-separated rows (the separator follows
// the extension, "csv" or "tsv"; rows end with carriage return and line feed or a bare line feed;
// a leading UTF-8 byte-order mark is skipped; no quoting), and the
// sound entry one row makes: id, the SFZ file's location and the display name.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"

namespace tessaly {

// The largest sound table read (a row is a few dozen bytes).
inline constexpr size_t kMaximumSoundTableSize = size_t(1) << 20;

class DBFileReader {
public:
    using Rows = std::vector<std::vector<std::string>>;

    // Reads the table at once; no rows when it is unreadable, not ASCII or of another extension.
    explicit DBFileReader(const platform::URL& localURL);
    // A resource of the main bundle, named with its extension; none when there is no such file.
    static std::optional<DBFileReader> fromLocalFilename(const std::string& localFilename);

    const std::optional<Rows>& dbFileData() const noexcept { return dbFileData_; }
    // Why there are no rows, as a sentence; empty when the table was read.
    const std::string& failure() const noexcept { return failure_; }

    // The rows of a table text with the given separator (rows whose fields are all empty dropped).
    static Rows parse(const std::string& text, char separator);

private:
    std::optional<Rows> dbFileData_;
    std::string failure_;
};

// The table's columns by position.
enum class SFZDBInfo : int { id = 0, filename = 1, name = 2 };
inline constexpr std::array<SFZDBInfo, 3> kSFZDBInfoAllCases{SFZDBInfo::id, SFZDBInfo::filename, SFZDBInfo::name};
std::optional<SFZDBInfo> sfzDBInfo(int rawValue) noexcept;

struct SFZDefinition {
    int64_t id = 0;
    platform::URL url;
    std::string name;
    // The asset folder the sound was listed in: its samples are loaded only from inside it.
    // Empty when none was given (see SamplerData::loadSFZ).
    std::string assetFolder;

    // None for fewer than three fields or an id that is not a decimal integer (optional sign, no
    // spaces). The location is pathToSFZs + "/" + the file-name field; further fields are ignored.
    static std::optional<SFZDefinition> make(const std::vector<std::string>& stringArray, const std::string& pathToSFZs);
};

}  // namespace tessaly
