/*
 * Keeps the control-side state of each track and passes it to that track's engine. Changes to
 * notes, length, looping or play count go through updateSequence, which sends a complete snapshot
 * with the target unit's MIDI block; transport calls and tempo go to the engine directly. The
 * position advances through a render observer, installed the first time a unit is available.
 * Sequencer applies its calls to the tracks in turn and reads tempo, looping and playing state
 * from the first one.
 */
#include "playback/Sequencer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Log.h"
#include "engine/Settings.h"

namespace tessaly {

using platform::OSLogType;

namespace {
// Converting NaN or a number beyond the int32_t range would be undefined, so NaN becomes 0 and the
// rest is clamped: 1e12 gives 2147483647.
int32_t playCount(double count) {
    if (std::isnan(count)) return 0;
    return int32_t(std::clamp(count, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

std::shared_ptr<platform::AUAudioUnit> unitOf(const std::shared_ptr<Node>& node) {
    if (!node) return nullptr;
    auto av = node->avAudioNode();
    return av ? av->auAudioUnit() : nullptr;
}
}  // namespace

// No observer is installed here; that waits for setTargetNode or the first updateSequence that
// finds a MIDI block.
SequencerTrack::SequencerTrack(std::shared_ptr<Node> targetNode)
    : targetNode_(std::move(targetNode)), engine_(tySequencerEngineCreate()) {}

SequencerTrack::~SequencerTrack() {
    // The observer goes first because releasing the engine sends note-offs from this thread, using
    // held-note state that the render callback also changes.
    if (observedUnit_ && renderObserverToken_) observedUnit_->removeRenderObserver(*renderObserverToken_);
    tySequencerEngineRelease(engine_);
}

void SequencerTrack::setTargetNode(std::shared_ptr<Node> node) {
    targetNode_ = std::move(node);
    addRenderObserver();
}
void SequencerTrack::setLength(double length) {
    length_ = length;
    updateSequence();
}
void SequencerTrack::setTempo(double tempo) {
    tempo_ = tempo;
    // Sent as a command, not a snapshot; tempo_ is kept as well because later snapshots carry it.
    tySequencerEngineSetTempo(engine_, tempo);
}
void SequencerTrack::setMaximumPlayCount(double count) {
    maximumPlayCount_ = count;
    updateSequence();
}
void SequencerTrack::setLoopEnabled(bool enabled) {
    loopEnabled_ = enabled;
    updateSequence();
}
void SequencerTrack::setSequence(NoteEventSequence sequence) {
    sequence_ = std::move(sequence);
    updateSequence();
}

bool SequencerTrack::isPlaying() const { return tySequencerEngineIsPlaying(engine_); }
double SequencerTrack::currentPosition() const { return tySequencerEngineGetPosition(engine_); }

void SequencerTrack::play() { tySequencerEngineSetPlaying(engine_, true); }
void SequencerTrack::playFromStart() {
    // Queued before playing is turned on; in the other order, a cycle between the two calls would
    // play from the old position.
    tySequencerEngineSeekTo(engine_, 0);
    play();
}
void SequencerTrack::playAfterDelay(double beats) {
    // A negative position acts as a count-in: at 120 beats per minute and 44100 Hz, 2 beats seek
    // to sample -44100, one second before the first beat.
    tySequencerEngineSeekTo(engine_, -beats);
    play();
}
void SequencerTrack::stop() {
    // The flag is cleared straight away, while the note-offs wait in the queue for a render cycle.
    // The position is kept, so play() resumes from there.
    tySequencerEngineSetPlaying(engine_, false);
    tySequencerEngineStopPlayingNotes(engine_);
}
void SequencerTrack::rewind() { tySequencerEngineSeekTo(engine_, 0); }
void SequencerTrack::seek(double beat) { tySequencerEngineSeekTo(engine_, beat); }
void SequencerTrack::stopPlayingNotes() { tySequencerEngineStopPlayingNotes(engine_); }

void SequencerTrack::add(uint8_t noteNumber, uint8_t velocity, uint8_t channel, double position, double duration) {
    // Each added note publishes a whole new snapshot; for many notes setSequence, which publishes
    // once, is cheaper.
    sequence_.add(noteNumber, velocity, channel, position, duration);
    updateSequence();
}

void SequencerTrack::add(const MIDIEvent& event, double position) {
    sequence_.add(event, position);
    updateSequence();
}

void SequencerTrack::clear() {
    sequence_ = NoteEventSequence();
    updateSequence();
}

void SequencerTrack::updateSequence() {
    auto unit = unitOf(targetNode_);
    platform::AUScheduleMIDIEventBlock block = unit ? unit->scheduleMIDIEventBlock() : nullptr;
    // Without a block nothing reaches the engine, but the track's fields keep the change and the
    // next successful call sends them.
    if (!block) {
        Log("Failed to get AUScheduleMIDIEventBlock", LogCategory::general, OSLogType::info);
        return;
    }
    SequenceSettings settings{playCount(maximumPlayCount_), length_, tempo_, loopEnabled_, 0};
    auto events = sequence_.beatTimeOrderedEvents();
    tySequencerEngineUpdateSequence(engine_, events.data(), events.size(), &settings, Settings::sampleRate(), block);
    addRenderObserver();
}

void SequencerTrack::addRenderObserver() {
    // A second observer would advance the position twice in each render cycle.
    if (renderObserverToken_) return;
    auto observer = tySequencerGetRenderObserver(engine_);
    auto unit = unitOf(targetNode_);
    if (!observer || !unit) return;
    renderObserverToken_ = unit->tokenByAddingRenderObserver(std::move(observer));
    // The token came from this unit, so the destructor must hand it back here even if the target
    // has changed.
    observedUnit_ = unit;
}

// ---- Sequencer ----------------------------------------------------------------------------------

Sequencer::Sequencer(std::optional<std::vector<std::shared_ptr<Node>>> targetNodes) {
    if (!targetNodes) {
        Log("no nodes connected to sequencer at init - be sure to connect some via addTrack", LogCategory::general,
            OSLogType::info);
        return;
    }
    for (auto& node : *targetNodes) tracks.push_back(std::make_shared<SequencerTrack>(node));
}

Sequencer::Sequencer(std::shared_ptr<Node> targetNode)
    : Sequencer(std::vector<std::shared_ptr<Node>>{std::move(targetNode)}) {}

Sequencer::Sequencer(const std::filesystem::path& fromURL, std::optional<std::vector<std::shared_ptr<Node>>> targetNodes)
    : Sequencer(std::move(targetNodes)) {
    // load() fills existing tracks and creates none, so the delegated constructor has to make them
    // first.
    load(fromURL);
}

double Sequencer::tempo() const { return tracks.empty() ? 0 : tracks.front()->tempo(); }
void Sequencer::setTempo(double tempo) {
    for (auto& t : tracks) t->setTempo(tempo);
}
double Sequencer::length() const {
    if (tracks.empty()) return 0;
    double shortest = tracks.front()->length();
    for (auto& t : tracks) shortest = std::min(shortest, t->length());
    return shortest;
}
void Sequencer::setLength(double length) {
    for (auto& t : tracks) t->setLength(length);
}
bool Sequencer::loopEnabled() const { return !tracks.empty() && tracks.front()->loopEnabled(); }
void Sequencer::setLoopEnabled(bool enabled) {
    for (auto& t : tracks) t->setLoopEnabled(enabled);
}
bool Sequencer::isPlaying() const { return !tracks.empty() && tracks.front()->isPlaying(); }

void Sequencer::play() {
    for (auto& t : tracks) t->play();
}
void Sequencer::playFromStart() {
    for (auto& t : tracks) t->playFromStart();
}
void Sequencer::playAfterDelay(double beats) {
    for (auto& t : tracks) t->playAfterDelay(beats);
}
void Sequencer::stop() {
    for (auto& t : tracks) t->stop();
}
void Sequencer::rewind() {
    for (auto& t : tracks) t->rewind();
}
void Sequencer::seek(double beat) {
    for (auto& t : tracks) t->seek(beat);
}
void Sequencer::clear() {
    for (auto& t : tracks) t->clear();
}

bool Sequencer::trackInRange(int trackIndex) const {
    if (trackIndex >= 0 && size_t(trackIndex) < tracks.size()) return true;
    Log("Track index " + std::to_string(trackIndex) + " out of range (sequencer has " + std::to_string(tracks.size()) +
            " tracks)",
        LogCategory::general, OSLogType::info);
    return false;
}

void Sequencer::add(uint8_t noteNumber, uint8_t velocity, uint8_t channel, double position, double duration, int trackIndex) {
    if (trackInRange(trackIndex)) tracks[size_t(trackIndex)]->add(noteNumber, velocity, channel, position, duration);
}

void Sequencer::add(const MIDIEvent& event, double position, int trackIndex) {
    if (trackInRange(trackIndex)) tracks[size_t(trackIndex)]->add(event, position);
}

std::shared_ptr<SequencerTrack> Sequencer::getTrackFor(const Node& node) const {
    // Nodes are matched by address; when two tracks share a node, the earlier one is returned.
    for (auto& t : tracks)
        if (t->targetNode().get() == &node) return t;
    return nullptr;
}

std::shared_ptr<SequencerTrack> Sequencer::addTrack(std::shared_ptr<Node> node) {
    // The track starts with its own defaults of 4 beats, 120 beats per minute and looping on, not
    // with the settings of the tracks already here.
    auto track = std::make_shared<SequencerTrack>(std::move(node));
    tracks.push_back(track);
    return track;
}

void Sequencer::load(const std::filesystem::path& midiFileURL) { load(MIDIFile(midiFileURL)); }

void Sequencer::load(const MIDIFile& midiFile) {
    auto fileTracks = midiFile.tracks();
    if (tracks.size() < fileTracks.size())
        Log("Error: Track count and file track count do not match ",
            "dropped " + std::to_string(fileTracks.size() - tracks.size()) + " tracks", LogCategory::general, OSLogType::info);
    // Surplus file tracks are ignored, and surplus sequencer tracks keep their notes.
    size_t n = std::min(tracks.size(), fileTracks.size());
    for (size_t i = 0; i < n; ++i) {
        tracks[i]->clear();
        NoteEventSequence sequence;
        for (const MIDIEvent& e : fileTracks[i].channelEvents()) {
            SequenceEvent event;
            if (e.positionInBeats && sequenceEventFrom(e, *e.positionInBeats, event)) sequence.events.push_back(event);
        }
        tracks[i]->setSequence(std::move(sequence));
        tracks[i]->setLength(fileTracks[i].length());
    }
    // With nothing loaded the lengths stay as they are; going on would stretch every track to the
    // longest one.
    if (n == 0) return;
    double longest = 0;
    // Tracks the file did not reach count too: loaded lengths of 4 and 8 beside an untouched track
    // of 16 make all of them 16.
    for (auto& t : tracks) longest = std::max(longest, t->length());
    setLength(longest);
}

}  // namespace tessaly
