#pragma once
// The value that carries a new sampler engine while it is being filled: from an SFZ sample set,
// from audio files under given regions, or from raw samples. It owns its engine until a kernel
// takes it (`takeEngine`), so one engine is never handed over twice or leaked.
//
// The SFZ subset read: lines beginning "<group>" set key, lokey, hikey, pitch_keycenter; lines
// beginning "<region>" set lovel, hivel, loop_mode, loop_start, loop_end and sample, then load one
// sample. Values live on the header's line and carry over to every later line. Sample paths are
// relative to the SFZ file's folder (backslashes become slashes); a ".wav" or ".aif" path loads its
// ".wv" sibling when there is one. A set inside the asset folder loads no sample from outside it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/AudioFile.h"
#include "sampler/CoreSampler.h"
#include "sampler/SampleDescriptors.h"

namespace tessaly {

// The largest SFZ text read (sample sets describe their regions in kilobytes).
inline constexpr size_t kMaximumSFZSize = size_t(8) << 20;

// What one SFZ load did; nothing here stops a load.
struct SFZLoadReport {
    bool textRead = false;      // the SFZ text could be read
    bool abandoned = false;     // an uncompressed sample failed to open and the rest was skipped
    int regions = 0;            // region lines read
    int samplesLoaded = 0;      // buffers added to the engine
    int samplesFailed = 0;      // regions whose named sample could not be loaded
    std::string firstFailure;   // why the text, or the first sample that failed, did not load

    // Why the sound does not play as its file says, as a phrase ("its SFZ file has no
    // regions"); none when every sample it names loaded.
    std::optional<std::string> problem() const;
};

class SamplerData {
public:
    using AudioFile = platform::AVAudioFile;

    // An empty engine.
    SamplerData();
    // Fills the engine from the SFZ file and builds its key map.
    explicit SamplerData(const platform::URL& sfzURL);
    SamplerData(const std::string& sfzPath, const std::string& sfzFileName);
    // Adds the file(s) under the given region(s); no key map is built. Unreadable files are skipped.
    SamplerData(const SampleDescriptor& sampleDescriptor, AudioFile& file);
    explicit SamplerData(const std::vector<std::pair<SampleDescriptor, std::shared_ptr<AudioFile>>>& filesWithSampleDescriptors);
    ~SamplerData();
    SamplerData(SamplerData&&) noexcept;
    SamplerData& operator=(SamplerData&&) noexcept;
    SamplerData(const SamplerData&) = delete;
    SamplerData& operator=(const SamplerData&) = delete;

    // Samples are loaded only from inside `assetFolder` when one is given, else from inside the
    // asset root when the SFZ file lies in it (sets there share sample folders, so parent
    // folders are fine); an SFZ file elsewhere loads what it names.
    SFZLoadReport loadSFZ(const platform::URL& url, const std::string& assetFolder = {});
    void loadCompressedSampleFile(const SampleFileDescriptor& from);
    // Reads the whole file; false when nothing could be loaded.
    bool loadAudioFile(const SampleDescriptor& from, AudioFile& file);
    // One file with the given region; a missing end point or loop end is the file's length.
    // Builds the key map.
    void loadAudioFile(AudioFile& file, uint8_t rootNote, float noteFrequency, uint8_t loKey, uint8_t hiKey,
                       uint8_t loVelocity, uint8_t hiVelocity, float startPoint, std::optional<float> endPoint,
                       bool loopEnabled, float loopStartPoint, std::optional<float> loopEndPoint);
    void loadRawSample(SampleDataDescriptor& from);
    void buildKeyMap();
    void buildSimpleKeyMap();

    // The engine being filled; null once taken.
    CoreSampler* coreDataRef() const noexcept { return engine_.get(); }
    // Hands the engine on (to a kernel); the record is empty afterwards.
    std::unique_ptr<CoreSampler> takeEngine() noexcept { return std::move(engine_); }

private:
    std::unique_ptr<CoreSampler> engine_;
};

// SFZ value rules, shared with the tests: decimal 0...255, anything else 0; a float is a whole
// decimal or exponent number, anything else 0.
uint8_t sfzUInt8Value(const std::string& text) noexcept;
float sfzFloatValue(const std::string& text) noexcept;

}  // namespace tessaly
