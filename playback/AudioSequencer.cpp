/*
 * Wraps the C-style music sequence and music player handles in classes that load MIDI, play it,
 * and size, loop and route its tracks. A load fills a fresh sequence and hands it to adopt, which
 * either puts it under the player and rebuilds the track wrappers, or discards it and leaves the
 * current tracks alone. The length, loop and output setters of the MIDI player run over the tracks
 * present at the time of the call, so they have to follow the load they are meant for.
 */
#include "playback/AudioSequencer.h"

#include <cmath>
#include <fstream>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"

namespace tessaly {

namespace {
// The sample rate is read from the settings on each call, so a Duration carries the rate in force
// when it was made.
Duration at(double beats, double tempo) {
    Duration d(beats, tempo);
    d.sampleRate = Settings::sampleRate();
    return d;
}
}  // namespace

double AVMusicTrack::lengthInBeats() const {
    double v = 0;
    uint32_t size = 0;
    MusicTrackGetProperty(track_, kSequenceTrackProperty_TrackLength, &v, &size);
    return v;
}
void AVMusicTrack::setLengthInBeats(double beats) {
    MusicTrackSetProperty(track_, kSequenceTrackProperty_TrackLength, &beats, sizeof beats);
}
void AVMusicTrack::setLoopRange(AVBeatRange range) {
    loopRange_ = range;
    applyLoop();
}
void AVMusicTrack::setLoopingEnabled(bool enabled) {
    looping_ = enabled;
    applyLoop();
}
// Both loop setters end here, so they can be called in either order. The first field is the loop's
// length in beats, and 0 turns looping off: start 4 and length 8 give 12 while looping is on. The
// second field, 0, means repeat without limit.
void AVMusicTrack::applyLoop() {
    MusicTrackLoopInfo info{looping_ ? loopRange_.start + loopRange_.length : 0, 0};
    MusicTrackSetProperty(track_, kSequenceTrackProperty_LoopInfo, &info, sizeof info);
}
std::shared_ptr<platform::AUAudioUnit> AVMusicTrack::destinationAudioUnit() const {
    std::shared_ptr<platform::AUAudioUnit> unit;
    MusicTrackGetDestAudioUnit(track_, &unit);
    return unit;
}
void AVMusicTrack::setDestinationAudioUnit(std::shared_ptr<platform::AUAudioUnit> unit) {
    MusicTrackSetDestAudioUnit(track_, std::move(unit));
}
uint32_t AVMusicTrack::destinationMIDIEndpoint() const {
    uint32_t e = 0;
    MusicTrackGetDestMIDIEndpoint(track_, &e);
    return e;
}
void AVMusicTrack::setDestinationMIDIEndpoint(uint32_t endpoint) { MusicTrackSetDestMIDIEndpoint(track_, endpoint); }

AVAudioSequencer::AVAudioSequencer(AudioEngine* audioEngine) : engine_(audioEngine) {
    NewMusicSequence(&sequence_);
    NewMusicPlayer(&player_);
    MusicPlayerSetSequence(player_, sequence_);
}

// The player goes first because it still refers to the sequence.
AVAudioSequencer::~AVAudioSequencer() {
    DisposeMusicPlayer(player_);
    DisposeMusicSequence(sequence_);
}

// Takes ownership of the loaded sequence in both outcomes: it is disposed of on failure and
// becomes the current one on success.
bool AVAudioSequencer::adopt(MusicSequence loaded, OSStatus status, std::string* error) {
    if (status != platform::noErr) {
        DisposeMusicSequence(loaded);
        if (error) *error = "The operation couldn't be completed. (OSStatus error " + std::to_string(status) + ".)";
        return false;
    }
    // The player moves to the new sequence before the old one is disposed of, so it is not left
    // holding a dead handle. Track wrappers obtained before a load belong to the old sequence, so
    // callers must fetch tracks again afterwards.
    MusicPlayerSetSequence(player_, loaded);
    DisposeMusicSequence(sequence_);
    sequence_ = loaded;
    tracks_.clear();
    uint32_t n = 0;
    MusicSequenceGetTrackCount(sequence_, &n);
    for (uint32_t i = 0; i < n; ++i) {
        MusicTrack t = nullptr;
        // A track whose lookup fails is left out, so the list can be shorter than n.
        if (MusicSequenceGetIndTrack(sequence_, i, &t) == platform::noErr) tracks_.push_back(std::make_shared<AVMusicTrack>(t));
    }
    return true;
}

bool AVAudioSequencer::load(const std::filesystem::path& url, std::string* error) {
    MusicSequence s = nullptr;
    NewMusicSequence(&s);
    // Both arguments refer to the same sequence through its handle, so it does not matter which of
    // them is evaluated first.
    return adopt(s, MusicSequenceFileLoad(s, url, kMusicSequenceFile_MIDIType, 0), error);
}

bool AVAudioSequencer::load(std::span<const uint8_t> data, std::string* error) {
    MusicSequence s = nullptr;
    NewMusicSequence(&s);
    return adopt(s, MusicSequenceFileLoadData(s, data, kMusicSequenceFile_MIDIType, 0), error);
}

bool AVAudioSequencer::start(std::string* error) {
    OSStatus s = MusicPlayerStart(player_);
    if (s != platform::noErr && error) *error = "OSStatus error " + std::to_string(s);
    return s == platform::noErr;
}
void AVAudioSequencer::stop() { MusicPlayerStop(player_); }
bool AVAudioSequencer::isPlaying() const {
    bool p = false;
    MusicPlayerIsPlaying(player_, &p);
    return p;
}
double AVAudioSequencer::currentPositionInBeats() const {
    double t = 0;
    MusicPlayerGetTime(player_, &t);
    return t;
}
void AVAudioSequencer::setCurrentPositionInBeats(double beats) { MusicPlayerSetTime(player_, beats); }
double AVAudioSequencer::rate() const {
    double r = 1;
    MusicPlayerGetPlayRateScalar(player_, &r);
    return r;
}
void AVAudioSequencer::setRate(double rate) { MusicPlayerSetPlayRateScalar(player_, rate); }

MIDIPlayer::MIDIPlayer(AudioEngine* audioEngine, const std::string& filename) : AVAudioSequencer(audioEngine) {
    loadMIDIFile(filename);
}

void MIDIPlayer::loadMIDIFile(const std::string& filename) {
    // A resource name, never a path.
    if (filename.empty() || filename.find('/') != std::string::npos || filename == "..") return;
    auto path = std::filesystem::path(platform::Bundle::main().resourcePath()) / (filename + ".mid");
    std::error_code ec;
    // With an error code the check returns false for a missing file instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return;
    if (!load(path)) Log("failed to load MIDI into sequencer");
}

void MIDIPlayer::sequence(std::span<const uint8_t> data) {
    std::string error;
    if (!load(data, &error)) Log("cannot load from data " + error);
}

void MIDIPlayer::play() {
    if (!start()) Log("Could not start the sequencer");
}

// The longest track decides: tracks of 8 and 16 beats at a tempo of 120 give 16 beats, which is 8
// seconds. Without tracks the length is 0.
Duration MIDIPlayer::length() const {
    double longest = 0;
    for (const auto& t : tracks()) longest = std::max(longest, t->lengthInBeats());
    return at(longest, tempo);
}

void MIDIPlayer::setLength(const Duration& length) {
    for (const auto& t : tracks()) {
        t->setLengthInBeats(length.beats);
        // The range is stored even while looping is off, and takes effect once looping is enabled.
        t->setLoopRange({0, length.beats});
    }
}

// The length is measured once, before any loop is set, so shorter tracks repeat at the end of the
// longest one.
void MIDIPlayer::enableLooping() { enableLooping(length()); }

void MIDIPlayer::enableLooping(const Duration& loopLength) {
    for (const auto& t : tracks()) {
        t->setLoopingEnabled(true);
        t->setLoopRange({0, loopLength.beats});
    }
    loopEnabled_ = true;
}

void MIDIPlayer::disableLooping() {
    for (const auto& t : tracks()) t->setLoopingEnabled(false);
    loopEnabled_ = false;
}

void MIDIPlayer::toggleLoop() {
    if (loopEnabled_) disableLooping();
    else enableLooping();
}

void MIDIPlayer::setGlobalAVAudioUnitOutput(std::shared_ptr<platform::AUAudioUnit> unit) {
    for (const auto& t : tracks()) t->setDestinationAudioUnit(unit);
}

void MIDIPlayer::setGlobalMIDIOutput(uint32_t endpoint) {
    for (const auto& t : tracks()) t->setDestinationMIDIEndpoint(endpoint);
}

// At 60 beats per minute a beat lasts one second, so the beat count doubles as seconds, whatever
// tempo is set to.
Duration MIDIPlayer::currentPosition() const { return at(currentPositionInBeats(), 60); }

Duration MIDIPlayer::currentRelativePosition() const {
    double len = length().beats;
    // The position wraps at the longest track: beat 18 of a 16-beat sequence gives 2. A length of
    // 0 is caught first because fmod by 0 gives NaN.
    double beats = len != 0 ? std::fmod(currentPositionInBeats(), len) : 0;
    // An infinite position also makes fmod return NaN, which is reported as 0.
    return at(std::isfinite(beats) ? beats : 0, 60);
}

}  // namespace tessaly
