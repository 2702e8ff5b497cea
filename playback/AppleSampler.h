#pragma once
// The platform sampler as a node: loads SoundFont and DLS programs (and instrument files) into
// its unit, plays and stops notes, and mirrors gain, pan and tuning into the unit. Loaders fail
// with platform::Error; a name the resolver cannot find fails with NSURLErrorDomain code 256.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Node.h"
#include "platform/files/AudioFile.h"
#include "playback/PlatformSampler.h"

namespace tessaly {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";

class AppleSampler : public Node {
public:
    // Logs "Could not load " + name when the named WAV file cannot be loaded; the sampler is made anyway.
    explicit AppleSampler(std::optional<std::string> file = std::nullopt);

    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return samplerUnit; }

    // name + "." + extension for a name beginning with "/" when that file exists; else the
    // resource of that name in the bundle's resource folder (a name holding a path finds nothing).
    static std::optional<platform::URL> resolve(const std::string& name, const std::string& extension,
                                                const std::string& resourcePath);

    void loadWav(const std::string& name, const std::string& bundleResourcePath);
    void loadEXS24(const std::string& name);
    void loadAUPreset(const std::string& name);
    void loadInstrument(const std::string& name, const std::string& type, const std::string& bundleResourcePath);
    void loadPath(const std::string& path);
    virtual void loadInstrumentAt(const platform::URL& url);   // no reset: bend and controllers stay
    virtual void loadInstrumentURL(const platform::URL& url);  // then a reset
    virtual void loadAudioFile(const std::shared_ptr<platform::AVAudioFile>& file);
    virtual void loadAudioFiles(const std::vector<std::shared_ptr<platform::AVAudioFile>>& files);
    // Preset 0...255 and bank 0...32767 (MSB 121 up to 127, else 120; LSB the bank modulo 128).
    void loadSoundFont(const std::string& name, int preset, int bank, const std::string& bundleResourcePath);
    void loadMelodicSoundFont(const std::string& name, int preset, const std::string& bundleResourcePath);
    void loadPercussiveSoundFont(const std::string& name, int preset, const std::string& bundleResourcePath);
    void loadMelodicSoundFont(const platform::URL& url, int preset);
    // Type is the bank MSB, 0...255.
    void loadSoundFontOfType(const std::string& name, int preset, int type, const std::string& bundleResourcePath);
    void loadSoundFontOfType(const platform::URL& url, int preset, int type);

    // The bank MSB and LSB a bank number selects.
    static std::pair<uint8_t, uint8_t> bankSelect(int bank) {
        return {uint8_t(bank <= 127 ? 121 : 120), uint8_t(bank % 128)};
    }

    const std::vector<std::shared_ptr<platform::AVAudioFile>>& audioFiles() const { return audioFiles_; }
    // Loads them; on failure logs "Could not load audio files" and keeps the previous list.
    void setAudioFiles(std::vector<std::shared_ptr<platform::AVAudioFile>> files);

    virtual void play(uint8_t noteNumber, uint8_t velocity, uint8_t channel);
    virtual void stop(uint8_t noteNumber, uint8_t channel);
    virtual void setPitchbend(uint16_t amount, uint8_t channel) { samplerUnit->sendPitchBend(amount, channel); }
    virtual void resetSampler() { samplerUnit->resetUnit(); }

    float amplitude() const { return amplitude_; }
    void setAmplitude(float dB);
    float volume() const { return volume_; }
    void setVolume(float volume);
    float pan() const { return pan_; }
    void setPan(float pan);
    // Semitones.
    float tuning() const { return samplerUnit->unit().globalTuning() / 100; }
    void setTuning(float semitones) { samplerUnit->unit().setGlobalTuning(semitones * 100); }

    std::shared_ptr<SamplerNode> samplerUnit = std::make_shared<SamplerNode>();

private:
    void loadSoundBank(const platform::URL& url, int preset, int msb, int lsb, const std::string& label);
    std::vector<std::shared_ptr<platform::AVAudioFile>> audioFiles_;
    float amplitude_ = 0, volume_ = 1, pan_ = 0;
};

}  // namespace tessaly
