/*
 * Loads a delimited sound table into rows of text fields and turns single rows into sound entries.
 * The constructor reads and checks the whole text, picks the separator from the extension and
 * hands both to parse. It does not look at ids or column counts, which are left to
 * SFZDefinition::make. A failure leaves the rows unset and a sentence in failure_.
 */
#include "sampler/table/SoundTable.h"

#include <charconv>

#include "platform/foundation/Bundle.h"

namespace tessaly {

namespace {

std::optional<std::string> readASCII(const std::string& path, std::string& reason) {
    std::string text;
    if (!platform::readRegularFile(path, kMaximumSoundTableSize, text, reason)) return std::nullopt;
    // Editors that save as UTF-8 may put a byte-order mark in front of the ASCII text.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    for (unsigned char c : text)
        if (c > 127) {
            reason = "The file “" + platform::URL(path).lastPathComponent() +
                     "” couldn’t be opened using text encoding US-ASCII.";
            return std::nullopt;
        }
    return text;
}

// Keeps empty fields: "a,,b" gives "a", "" and "b", and an empty text gives one empty string. The
// separator must not be empty, or from would never advance and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

}  // namespace

DBFileReader::Rows DBFileReader::parse(const std::string& text, char separator) {
    Rows rows;
    // Rows end with CR LF; a bare LF ends one too, so a table saved with either reads the same.
    for (std::string line : split(text, "\n")) {
        // For "1,x,N\r\n" the split leaves "1,x,N\r" and "". The first loses its CR here, before
        // it can end up in the last field; the second is dropped below as all empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields = split(line, std::string(1, separator));
        bool allEmpty = true;
        for (const auto& f : fields) allEmpty = allEmpty && f.empty();
        if (!allEmpty) rows.push_back(std::move(fields));
    }
    return rows;
}

DBFileReader::DBFileReader(const platform::URL& localURL) {
    const auto text = readASCII(localURL.path(), failure_);
    // readASCII has already put its reason into failure_.
    if (!text) return;
    const std::string ext = localURL.pathExtension();
    char separator;
    if (ext == "csv")
        separator = ',';
    else if (ext == "tsv")
        separator = '\t';
    else {
        failure_ = "The file “" + localURL.lastPathComponent() + "” is neither a csv nor a tsv table.";
        return;
    }
    dbFileData_ = parse(*text, separator);
}

std::optional<DBFileReader> DBFileReader::fromLocalFilename(const std::string& localFilename) {
    const std::string path = platform::Bundle::main().resourcePath() + "/" + localFilename;
    if (!platform::FileManager::defaultManager().fileExists(path)) return std::nullopt;
    return DBFileReader(platform::URL::fileURLWithPath(path));
}

std::optional<SFZDBInfo> sfzDBInfo(int rawValue) noexcept {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return SFZDBInfo(rawValue);
}

std::optional<SFZDefinition> SFZDefinition::make(const std::vector<std::string>& fields, const std::string& pathToSFZs) {
    if (fields.size() < 3) return std::nullopt;
    const std::string& idText = fields[size_t(SFZDBInfo::id)];
    const char* first = idText.data();
    const char* last = first + idText.size();
    // from_chars takes a leading minus but no plus, so the plus is skipped by hand: "+12" gives
    // 12.
    if (first != last && *first == '+') {
        ++first;
        // "+" alone or followed by a second sign is no number.
        if (first == last || *first == '-') return std::nullopt;
    }
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(first, last, id);
    // An empty field or a value beyond 64 bits sets ec, and "12a" stops end before last; each is
    // refused.
    if (ec != std::errc() || end != last) return std::nullopt;
    return SFZDefinition{id, platform::URL::fileURLWithPath(pathToSFZs + "/" + fields[size_t(SFZDBInfo::filename)]),
                         fields[size_t(SFZDBInfo::name)], {}};
}

}  // namespace tessaly
