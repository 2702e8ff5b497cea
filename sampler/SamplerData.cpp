/*
 * Fills a sampler engine with sounds, either from audio files and raw sample data or from an SFZ
 * text file that names them. The SFZ loader reads the text, then walks its regions twice: once to
 * collect the WavPack files and decode them on several threads, and once to hand the samples to
 * the engine in file order on the calling thread. A sample that several regions name is shared
 * through the engine's buffer list, whose growth also shows whether a load worked. The key map is
 * built after the samples are in. What went right or wrong is gathered in a report, which can put
 * it into one sentence.
 */
#include "sampler/SamplerData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "files/AudioFileUtilities.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "sampler/table/AssetLocations.h"
#include "sampler/SamplerEntryPoints.h"

namespace tessaly {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || isLineBreak(c); }

// Strips blanks and line breaks from both ends; text made only of blanks gives an empty string,
// because b stops at e.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Only regular files are read: a directory, FIFO or device named as a file is refused, never
// opened or waited on.
bool isRegularFile(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file is accepted and a link to a
    // directory is not. A path that cannot be examined counts as not regular.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file as ASCII text; false with a description otherwise.
bool readASCIIText(const std::string& path, std::string& text, std::string& description) {
    if (!platform::readRegularFile(path, kMaximumSFZSize, text, description)) return false;
    // Read as unsigned char, since a plain char may be signed and bytes above 127 would then
    // compare as negative and pass.
    for (unsigned char c : text) {
        if (c > 127) {
            description = "The file “" + platform::URL(path).lastPathComponent() +
                          "” couldn’t be opened using text encoding US-ASCII.";
            return false;
        }
    }
    return true;
}

// The running settings of one SFZ file.
struct RegionSettings {
    uint8_t root = 60;
    uint8_t loKey = 0;
    uint8_t hiKey = 127;
    uint8_t loVel = 0;
    uint8_t hiVel = 127;
    std::string loopMode;
    float loopStart = 0;
    float loopEnd = 0;
    std::string sample;
};

// The value of a token: from the first "=" to the next "=" or the end. None without "=".
std::optional<std::string> tokenValue(const std::string& token) {
    const size_t eq = token.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const size_t next = token.find('=', eq + 1);
    return token.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
}

std::vector<std::string> tokensOf(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const size_t b = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > b) out.push_back(text.substr(b, i - b));
    }
    return out;
}

bool startsWith(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

// Tokens apply from left to right and later ones win: "key=60 lokey=58" leaves the root at 60 and
// the range at 58 to 60. Names are matched by their beginning only. A value that is not a number
// from 0 to 255 sets 0; it does not leave the old setting in place.
void applyGroupTokens(const std::string& rest, RegionSettings& r) {
    for (const std::string& token : tokensOf(rest)) {
        const auto value = tokenValue(token);
        if (!value) continue;  // a bare name leaves its setting as it was
        if (startsWith(token, "key")) {
            r.root = r.loKey = r.hiKey = sfzUInt8Value(*value);
        } else if (startsWith(token, "lokey")) {
            r.loKey = sfzUInt8Value(*value);
        } else if (startsWith(token, "hikey")) {
            r.hiKey = sfzUInt8Value(*value);
        } else if (startsWith(token, "pitch_keycenter")) {
            r.root = sfzUInt8Value(*value);
        }
    }
}

// Takes both the trimmed line and its part after the header, because the settings are split at
// blanks while the sample path may contain them. Key settings are not read here; they come from
// group lines.
void applyRegionTokens(const std::string& line, const std::string& rest, RegionSettings& r) {
    for (const std::string& token : tokensOf(rest)) {
        const auto value = tokenValue(token);
        if (!value) continue;
        if (startsWith(token, "lovel")) {
            r.loVel = sfzUInt8Value(*value);
        } else if (startsWith(token, "hivel")) {
            r.hiVel = sfzUInt8Value(*value);
        } else if (startsWith(token, "loop_mode")) {
            r.loopMode = *value;
        } else if (startsWith(token, "loop_start")) {
            r.loopStart = sfzFloatValue(*value);
        } else if (startsWith(token, "loop_end")) {
            r.loopEnd = sfzFloatValue(*value);
        }
    }
    // The path is the rest of the line (spaces allowed), up to a further "sample=".
    static const std::string key = "sample=";
    // In "sample=Soft Pad.wav" the path starts 7 characters after the match and keeps its space.
    // Without "sample=" the path of the region before stays in force.
    const size_t at = line.find(key);
    if (at != std::string::npos) {
        const size_t from = at + key.size();
        const size_t next = line.find(key, from);
        r.sample = line.substr(from, next == std::string::npos ? std::string::npos : next - from);
    }
}

// The loop modes that play a sample once.
bool loops(const std::string& loopMode) {
    return !loopMode.empty() && loopMode != "no_loop" && loopMode != "one_shot";
}

}  // namespace

// Strict decimal parser: "+64" gives 64, while "-1", "60.5", "256", "+" and empty text give 0. The
// result alone cannot tell a bad value from a real 0.
uint8_t sfzUInt8Value(const std::string& text) noexcept {
    size_t i = text.empty() || text[0] != '+' ? 0 : 1;
    if (i >= text.size()) return 0;
    unsigned value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + unsigned(text[i] - '0');
        // Tested after each digit, so value is at most 255 before the next step and cannot grow
        // past 2559; a long run of digits cannot wrap round to a valid number.
        if (value > 255) return 0;
    }
    return uint8_t(value);
}

// The text is checked against the grammar first because strtof alone would also take "inf", "nan",
// hexadecimal, leading blanks and a number followed by other text. Refused text gives 0.
float sfzFloatValue(const std::string& text) noexcept {
    // [sign] digits [. digits] or [sign] . digits, then an optional exponent; nothing else.
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-" do
    // not.
    if (digits == 0) return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponentDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) return 0;
    }
    if (i != n) return 0;
    const float value = std::strtof(text.c_str(), nullptr);
    // Well-formed text can still be too large for a float: "1e99" becomes infinity in strtof and
    // is returned as 0.
    return std::isfinite(value) ? value : 0.0f;
}

// The tests run from the most basic failure to the mildest, and the first that fits gives the
// message. None means that there were regions, at least one sample loaded and no failure was
// counted. Regions skipped for an unread file type show up only when nothing else loaded.
std::optional<std::string> SFZLoadReport::problem() const {
    if (!textRead) return "its SFZ file could not be read: " + firstFailure;
    if (regions == 0) return std::string("its SFZ file has no regions");
    if (abandoned)
        return (samplesLoaded == 0 ? "none of its samples loaded: " : "loading stopped at a sample: ") + firstFailure;
    if (samplesLoaded == 0)
        return firstFailure.empty() ? std::string("none of its regions names a sample of a kind it reads (.wav, .aif, .wv)")
                                    : "none of its samples loaded: " + firstFailure;
    if (samplesFailed > 0) return std::to_string(samplesFailed) + " of its samples did not load: " + firstFailure;
    return std::nullopt;
}

SamplerData::SamplerData() : engine_(tyCoreSamplerCreate()) {}

// The report of loadSFZ is dropped here; a caller who needs to know what failed has to call
// loadSFZ itself.
SamplerData::SamplerData(const platform::URL& sfzURL) : SamplerData() { loadSFZ(sfzURL); }

SamplerData::SamplerData(const std::string& sfzPath, const std::string& sfzFileName)
    : SamplerData(platform::URL::fileURLWithPath(sfzPath).appendingPathComponent(sfzFileName)) {}

SamplerData::SamplerData(const SampleDescriptor& sampleDescriptor, AudioFile& file) : SamplerData() {
    loadAudioFile(sampleDescriptor, file);
}

// Null files are skipped and a file that fails to load does not stop the others. No key map is
// built here.
SamplerData::SamplerData(const std::vector<std::pair<SampleDescriptor, std::shared_ptr<AudioFile>>>& files)
    : SamplerData() {
    for (const auto& [descriptor, file] : files)
        if (file) loadAudioFile(descriptor, *file);
}

SamplerData::~SamplerData() = default;
SamplerData::SamplerData(SamplerData&&) noexcept = default;
SamplerData& SamplerData::operator=(SamplerData&&) noexcept = default;

void SamplerData::loadCompressedSampleFile(const SampleFileDescriptor& from) {
    // The engine call gets the address of a local copy, so the caller's descriptor keeps its
    // fields. The copy is shallow: the path string must stay alive until the call returns.
    SampleFileDescriptor d = from;
    tyCoreSamplerLoadCompressedFile(engine_.get(), &d);
}

// Copies the file's audio into one block of floats and gives it to the engine. False means that
// there was no engine, the file was too long or unreadable, memory ran out, or the engine refused
// the data. Does not build the key map.
bool SamplerData::loadAudioFile(const SampleDescriptor& from, AudioFile& file) {
    // The descriptor holds the frame count as int32_t, so a longer file is turned away before it
    // is read.
    if (!engine_ || file.length() > INT32_MAX) return false;
    auto channels = toFloatChannelData(file);
    if (!channels || channels->empty() || channels->size() > size_t(INT32_MAX)) return false;
    // The frames actually read: a truncated file gives only its good frames.
    const size_t frames = channels->front().size();
    std::vector<float> data;
    try {
        // Reserving the full size up front puts the one large allocation inside this try; the
        // inserts below then fit without allocating again.
        data.reserve(frames * channels->size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The channels are laid end to end, not interleaved: with two channels of 1000 frames, the
    // second starts at index 1000.
    for (const auto& channel : *channels) data.insert(data.end(), channel.begin(), channel.begin() + std::min(frames, channel.size()));
    SampleDataDescriptor d;
    d.sampleDescriptor = from;
    d.sampleRate = float(file.processingFormat().sampleRate());
    d.isInterleaved = false;
    d.channelCount = int32_t(channels->size());
    d.sampleCount = int32_t(frames);
    // Points into the local vector, which is gone once this method returns.
    d.data = data.data();
    return engine_->loadSampleData(d);
}

// Builds the descriptor from single values; an end point or loop end left out becomes the file's
// length in frames. The key map is rebuilt on each call, even if the sample did not load.
void SamplerData::loadAudioFile(AudioFile& file, uint8_t rootNote, float noteFrequency, uint8_t loKey, uint8_t hiKey,
                                uint8_t loVelocity, uint8_t hiVelocity, float startPoint, std::optional<float> endPoint,
                                bool loopEnabled, float loopStartPoint, std::optional<float> loopEndPoint) {
    const float length = float(file.length());
    SampleDescriptor d;
    d.noteNumber = rootNote;
    d.noteFrequency = noteFrequency;
    d.minimumNoteNumber = loKey;
    d.maximumNoteNumber = hiKey;
    d.minimumVelocity = loVelocity;
    d.maximumVelocity = hiVelocity;
    d.isLooping = loopEnabled;
    d.loopStartPoint = loopStartPoint;
    d.loopEndPoint = loopEndPoint.value_or(length);
    d.startPoint = startPoint;
    d.endPoint = endPoint.value_or(length);
    loadAudioFile(d, file);
    buildKeyMap();
}

void SamplerData::loadRawSample(SampleDataDescriptor& from) { tyCoreSamplerLoadData(engine_.get(), &from); }

void SamplerData::buildKeyMap() { tyCoreSamplerBuildKeyMap(engine_.get()); }

void SamplerData::buildSimpleKeyMap() { tyCoreSamplerBuildSimpleKeyMap(engine_.get()); }

// Loads the regions of an SFZ file and reports the outcome without undoing samples already loaded.
// Without an engine, or with unreadable text, the report comes back with textRead false.
SFZLoadReport SamplerData::loadSFZ(const platform::URL& url, const std::string& assetFolder) {
    SFZLoadReport report;
    if (!engine_) return report;
    std::string text, description;
    // Counts each failure but keeps only the first reason, which is the one problem() shows.
    auto failed = [&](const std::string& why) {
        ++report.samplesFailed;
        if (report.firstFailure.empty()) report.firstFailure = why;
    };
    if (!readASCIIText(url.path(), text, description)) {
        Log("Could not load SFZ: " + description);
        report.firstFailure = description;
        buildKeyMap();
        return report;
    }
    report.textRead = true;
    const std::string folder = url.deletingLastPathComponent().path();
    const std::string assetRoot = assetFolder.empty() ? AssetLocations::assetRoot() : assetFolder;
    // Samples are held to the asset root if the caller named a folder or if the SFZ file itself
    // lies inside the default root. An SFZ file elsewhere may name samples anywhere.
    const bool contained = !assetFolder.empty() || AssetLocations::isInside(url.path(), assetRoot);
    auto outside = [&](const std::string& path) { return contained && !AssetLocations::isInside(path, assetRoot); };
    // Each file is decoded once; later regions naming it share its samples.
    std::map<std::string, const CoreSampler::SampleBuffer*> decoded;
    // Gives the region the buffer of a file already loaded, with the region's own key and velocity
    // ranges in d. False if the file is new or the engine declines, and the caller then loads it
    // in the usual way.
    auto shared = [&](const std::string& path, SampleDescriptor& d) {
        const auto found = decoded.find(path);
        return found != decoded.end() && engine_->shareSampleData(d, *found->second);
    };
    // before is the list's size ahead of the load. If the list has not grown, the load failed, and
    // back() would be some other file's buffer.
    auto remember = [&](const std::string& path, size_t before) {
        if (engine_->sampleBufferList.size() > before) decoded.emplace(path, engine_->sampleBufferList.back().get());
    };
    // The WavPack file a region's sample is read from: the file itself, or the .wv beside a named
    // .wav or .aif. None outside the asset folder.
    auto compressedFor = [&](const std::string& p) -> std::string {
        const std::string file = folder + "/" + p;
        if (endsWith(p, ".wv")) return outside(file) ? std::string() : file;
        if (!endsWith(p, ".aif") && !endsWith(p, ".wav")) return {};
        // Both endings are four characters long, so "Piano/C4.wav" becomes "Piano/C4.wv".
        const std::string sibling = folder + "/" + p.substr(0, p.size() - 4) + ".wv";
        if (outside(file) || outside(sibling) || !platform::FileManager::defaultManager().fileExists(sibling)) return {};
        return sibling;
    };
    // Each pass starts from fresh settings and reads the same text, so both visitors meet the same
    // regions with the same values. Settings count only on the line of their group or region
    // header. A visitor that returns false ends the pass.
    auto forEachRegion = [&](auto&& visit) {
        RegionSettings settings;
        size_t lineStart = 0;
        while (lineStart <= text.size()) {
            size_t lineEnd = lineStart;
            while (lineEnd < text.size() && !isLineBreak(text[lineEnd])) ++lineEnd;
            const std::string line = trimmed(text.substr(lineStart, lineEnd - lineStart));
            // Steps over a single break character; "\r\n" thus yields an extra empty line, which
            // is skipped. At the end of the text this passes text.size() and ends the loop.
            lineStart = lineEnd + 1;
            if (line.empty() || startsWith(line, "//")) continue;
            if (startsWith(line, "<group>")) {
                applyGroupTokens(line.substr(7), settings);
                continue;
            }
            if (!startsWith(line, "<region>")) continue;
            applyRegionTokens(line, line.substr(8), settings);
            // The slashes are changed in a copy, so messages still show the path as the SFZ file
            // wrote it.
            std::string p = settings.sample;
            for (char& c : p)
                if (c == '\\') c = '/';
            if (!visit(settings, p)) break;
        }
    };
    // A sound's files are decoded side by side first: loading is most of the wait when a preset
    // changes sounds, and the files do not depend on each other.
    std::map<std::string, DecodedSamples> ready;
    {
        std::vector<std::string> files;
        forEachRegion([&](const RegionSettings&, const std::string& p) {
            const std::string file = compressedFor(p);
            // emplace succeeds only the first time a file is named, so each is decoded once and no
            // two threads write to the same entry.
            if (!file.empty() && ready.emplace(file, DecodedSamples{}).second) files.push_back(file);
            return true;
        });
        std::vector<DecodedSamples*> into;
        // Pointers to map values stay valid while other entries are added, and nothing is erased
        // until the threads have been joined.
        for (const auto& file : files) into.push_back(&ready[file]);
        // A char per file and not vector<bool>, which packs flags into shared words that threads
        // could not write side by side.
        std::vector<char> decodedWell(files.size(), 0);
        std::atomic<size_t> next{0};
        auto work = [&] {
            // fetch_add gives each index to exactly one thread, so no lock is needed; a thread
            // stops at its first index past the end.
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                std::string reason;
                decodedWell[i] = decodeWavPackFile(files[i], *into[i], reason);
            }
        };
        std::vector<std::thread> helpers;
        // hardware_concurrency may return 0, hence the minimum of 1. The calling thread counts
        // too: with 12 files and 4 hardware threads, 3 helpers start; with a single file none
        // does.
        const size_t wanted = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
        try {
            while (helpers.size() + 1 < std::min(wanted, files.size())) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers: the rest is decoded here.
        }
        work();
        // Joining makes the helpers' results visible here, and it must come before the vector goes
        // away: destroying a thread that is still joinable ends the program.
        for (auto& helper : helpers) helper.join();
        // A file that did not decode is read again below, which says why.
        for (size_t i = 0; i < files.size(); ++i)
            if (!decodedWell[i]) ready.erase(files[i]);
    }
    forEachRegion([&](const RegionSettings& regionSettings, const std::string& p) {
        const RegionSettings& r = regionSettings;
        ++report.regions;

        const float noteFrequency = CoreSampler::noteHz(r.root);
        Log("load " + std::to_string(r.root) + " " + describe(noteFrequency) + " NN range " + std::to_string(r.loKey) +
            "-" + std::to_string(r.hiKey) + " vel " + std::to_string(r.loVel) + "-" + std::to_string(r.hiVel) + " " +
            r.sample);
        SampleDescriptor d;
        d.noteNumber = r.root;
        d.noteFrequency = noteFrequency;
        d.minimumNoteNumber = r.loKey;
        d.maximumNoteNumber = r.hiKey;
        d.minimumVelocity = r.loVel;
        d.maximumVelocity = r.hiVel;
        d.isLooping = loops(r.loopMode);
        d.loopStartPoint = r.loopStart;
        d.loopEndPoint = r.loopEnd;
        d.startPoint = 0;
        d.endPoint = 0;

        // Appended as text: a leading slash stays inside the SFZ's folder.
        const std::string file = folder + "/" + p;
        // Taken before any load of this region; the later checks compare against it to see whether
        // a buffer was added.
        const size_t before = engine_->sampleBufferList.size();
        std::string compressed;
        // Finds files loaded under their own name. A .wav or .aif that was read from its .wv
        // sibling is remembered under the sibling's path, so that case is looked up again further
        // down.
        if (shared(file, d)) {
            ++report.samplesLoaded;
            return true;
        }
        const bool readable = endsWith(p, ".wv") || endsWith(p, ".aif") || endsWith(p, ".wav");
        if (readable && outside(file)) {
            Log("Could not load SFZ: the sample “" + r.sample + "” lies outside the asset folder");
            failed("the sample “" + r.sample + "” lies outside the asset folder");
            return true;
        }
        if (endsWith(p, ".wv")) {
            compressed = file;
        } else if (endsWith(p, ".aif") || endsWith(p, ".wav")) {
            const std::string sibling = folder + "/" + p.substr(0, p.size() - 4) + ".wv";
            // The sibling is preferred if it exists and is allowed; otherwise the named file
            // itself is read.
            if (platform::FileManager::defaultManager().fileExists(sibling) && !outside(sibling)) {
                compressed = sibling;
                if (shared(compressed, d)) {
                    ++report.samplesLoaded;
                    return true;
                }
            } else {
                std::shared_ptr<AudioFile> audio;
                if (!isRegularFile(file)) {
                    description = "The file “" + platform::URL(file).lastPathComponent() +
                                  "” couldn’t be opened because it is not a regular file.";
                } else {
                    try {
                        audio = AudioFile::forReading(platform::URL::fileURLWithPath(file));
                    } catch (const platform::Error& error) {
                        description = error.localizedDescription();
                    }
                }
                if (!audio) {
                    Log("Could not load SFZ: " + description);
                    failed(description);
                    // An uncompressed file that cannot be opened ends the whole load, unlike a
                    // sample that fails to decode or lies outside the folder, which costs only its
                    // own region. Samples loaded so far stay, and the key map is still built.
                    report.abandoned = true;
                    return false;
                }
                if (!loadAudioFile(d, *audio)) failed("the sample “" + r.sample + "” could not be read whole");
                remember(file, before);
            }
        } else {
            return true;  // no sample, or a type this loader does not read
        }
        if (!compressed.empty()) {
            const auto early = ready.find(compressed);
            if (early != ready.end()) {
                // The decoded samples are moved out, so the entry is erased at once. Should a
                // later region fail to share the buffer, it finds no entry and reads the file
                // again.
                loadDecodedSamples(engine_.get(), d, std::move(early->second), compressed.c_str());
                ready.erase(early);
            } else {
                SampleFileDescriptor f;
                f.sampleDescriptor = d;
                f.path = compressed.c_str();
                loadCompressedSampleFile(f);
            }
            // The load calls' outcome is judged by the list: no new buffer means that the file did
            // not decode.
            if (engine_->sampleBufferList.size() == before)
                failed("the sample “" + platform::URL(compressed).lastPathComponent() + "” could not be decoded");
            remember(compressed, before);
        }
        // Adds 0 after a failed load. Shared samples have returned earlier with their own count,
        // so none is counted twice.
        report.samplesLoaded += int(engine_->sampleBufferList.size() - before);
        return true;
    });
    buildKeyMap();
    return report;
}

}  // namespace tessaly
