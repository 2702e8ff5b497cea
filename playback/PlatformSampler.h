#pragma once
// The sampler unit behind AppleSampler: SoundFont and DLS banks play through FluidSynth. Each
// load builds a new synthesizer on the caller's thread and hands it to the render thread whole,
// which carries the channels' bend and controllers over to it unless a reset waits; notes and
// controllers reach it as MIDI events of the unit, so the render thread owns it alone.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/AudioNode.h"
#include "platform/foundation/FileManager.h"
#include "platform/units/AudioUnit.h"

namespace tessaly {

struct FluidInstrument;

class SamplerUnit : public platform::AUAudioUnit {
public:
    SamplerUnit();
    ~SamplerUnit() override;

    // Throw platform::Error (OSStatus domain) when the file is unreadable or has no such program;
    // the loaded instrument then stays.
    void loadSoundBankInstrument(const platform::URL& url, uint8_t program, uint8_t bankMSB, uint8_t bankLSB);
    // Instrument files: SoundFont and DLS banks (their first program), instrument documents and
    // EXS instruments (zones over audio files: an EXS sample is looked for beside the instrument,
    // in its "Samples" folder, then where it was made); other types, DLS banks whose chunks do
    // not nest and instruments whose samples are missing are refused.
    void loadInstrument(const platform::URL& url);
    // Plain audio files as zones of one instrument: a file's root key is its own (instrument
    // metadata) where it has one, else middle C plus its place in the list; the keyboard is shared
    // between the roots, each zone reaching up to the next. An unreadable file refuses the list.
    void loadAudioFiles(const std::vector<platform::URL>& urls);

    // Decibels, -90...12; pan -100...100; tuning in cents, -2400...2400. NaN is ignored.
    float masterGain() const { return gain_.load(); }
    void setMasterGain(float dB);
    float stereoPan() const { return pan_.load(); }
    void setStereoPan(float pan);
    float globalTuning() const { return tuning_.load(); }
    void setGlobalTuning(float cents);

    void allocateRenderResources() override;
    void reset() override;
    platform::AUInternalRenderBlock internalRenderBlock() override;

private:
    platform::OSStatus render(const platform::AudioTimeStamp* ts, uint32_t frames, platform::AudioBufferList* out,
                              const platform::AURenderEvent* events) noexcept;
    void install(std::unique_ptr<FluidInstrument> instrument);
    void collect();
    std::unique_ptr<FluidInstrument> newInstrument();
    std::unique_ptr<FluidInstrument> build(const std::string& path, std::optional<std::array<uint8_t, 3>> program);
    std::unique_ptr<FluidInstrument> buildZones(const std::vector<std::string>& files);

    std::mutex loadMutex_;  // loads and the instruments waiting to be freed
    std::string path_;
    std::optional<std::array<uint8_t, 3>> program_;
    std::vector<std::string> audioFiles_;  // the files of the zones loaded last, if that was the last load
    std::atomic<FluidInstrument*> pending_{nullptr};
    std::atomic<FluidInstrument*> retired_{nullptr};
    FluidInstrument* current_ = nullptr;  // the render thread's
    std::vector<std::unique_ptr<FluidInstrument>> owned_;
    std::atomic<float> gain_{0}, pan_{0}, tuning_{0};
    std::atomic<bool> resetPending_{false};
    float appliedTuning_ = 0;
    std::vector<float> left_, right_;
};

// The platform-style node over the unit.
class SamplerNode : public platform::AVAudioUnitSampler {
public:
    SamplerNode();
    SamplerUnit& unit() const { return static_cast<SamplerUnit&>(*auAudioUnit()); }
    void loadSoundBankInstrument(const platform::URL& url, uint8_t program, uint8_t msb, uint8_t lsb) {
        unit().loadSoundBankInstrument(url, program, msb, lsb);
    }
    void loadInstrument(const platform::URL& url) { unit().loadInstrument(url); }
    void loadAudioFiles(const std::vector<platform::URL>& urls);
    // From any thread, to play at once.
    void startNote(uint8_t note, uint8_t velocity, uint8_t channel);
    void stopNote(uint8_t note, uint8_t channel);
    void sendPitchBend(uint16_t bend, uint8_t channel);
    void sendController(uint8_t controller, uint8_t value, uint8_t channel);
    void resetUnit() { reset(); }
    std::string typeName() const override { return "AVAudioUnitSampler"; }

private:
    void send(uint8_t a, uint8_t b, uint8_t c);
    platform::AUScheduleMIDIEventBlock midi_;
};

}  // namespace tessaly
