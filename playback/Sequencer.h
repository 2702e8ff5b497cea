#pragma once
// A multi-track step sequencer for the node graph: each track plays its note sequence into its
// target node's audio unit through an engine of its own, driven by that unit's render cycle.
// Control-side operations run on one thread at a time.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Node.h"
#include "midi/MIDIFile.h"
#include "midi/MIDIFileTrack.h"
#include "playback/NoteEventSequence.h"
#include "playback/SequencerEngine.h"

namespace tessaly {

class SequencerTrack {
public:
    explicit SequencerTrack(std::shared_ptr<Node> targetNode = nullptr);
    // Takes the observer off the unit it was installed on, then releases the engine.
    ~SequencerTrack();
    SequencerTrack(const SequencerTrack&) = delete;
    SequencerTrack& operator=(const SequencerTrack&) = delete;

    std::shared_ptr<Node> targetNode() const { return targetNode_; }
    void setTargetNode(std::shared_ptr<Node> node);
    double length() const { return length_; }
    void setLength(double length);
    double tempo() const { return tempo_; }
    void setTempo(double tempo);
    double maximumPlayCount() const { return maximumPlayCount_; }
    void setMaximumPlayCount(double count);
    bool loopEnabled() const { return loopEnabled_; }
    void setLoopEnabled(bool enabled);
    const NoteEventSequence& sequence() const { return sequence_; }
    void setSequence(NoteEventSequence sequence);

    bool isPlaying() const;
    double currentPosition() const;
    SequencerEngineHandle* engineHandle() const { return engine_; }

    void play();
    void playFromStart();
    void playAfterDelay(double beats);
    void stop();
    void rewind();
    void seek(double beat);
    void stopPlayingNotes();
    void add(uint8_t noteNumber, uint8_t velocity, uint8_t channel, double position, double duration);
    void add(const MIDIEvent& event, double position);
    void clear();

private:
    void updateSequence();
    void addRenderObserver();

    std::shared_ptr<Node> targetNode_;
    double length_ = 4.0;
    double tempo_ = 120.0;
    double maximumPlayCount_ = 1.0;
    bool loopEnabled_ = true;
    SequencerEngineHandle* engine_;
    NoteEventSequence sequence_;
    std::optional<platform::NSInteger> renderObserverToken_;
    // The unit the observer went onto: a later target change does not move it.
    std::shared_ptr<platform::AUAudioUnit> observedUnit_;
};

class Sequencer {
public:
    // Without nodes: no tracks, and a log line saying to add some.
    explicit Sequencer(std::optional<std::vector<std::shared_ptr<Node>>> targetNodes = std::nullopt);
    explicit Sequencer(std::shared_ptr<Node> targetNode);
    Sequencer(const std::filesystem::path& fromURL, std::optional<std::vector<std::shared_ptr<Node>>> targetNodes);

    std::vector<std::shared_ptr<SequencerTrack>> tracks;

    double tempo() const;
    void setTempo(double tempo);
    // The shortest track's length.
    double length() const;
    void setLength(double length);
    bool loopEnabled() const;
    void setLoopEnabled(bool enabled);
    bool isPlaying() const;

    void play();
    void playFromStart();
    void playAfterDelay(double beats);
    void stop();
    void pause() { stop(); }
    void rewind();
    void seek(double beat);
    void clear();
    void add(uint8_t noteNumber, uint8_t velocity, uint8_t channel, double position, double duration, int trackIndex);
    void add(const MIDIEvent& event, double position, int trackIndex);
    std::shared_ptr<SequencerTrack> getTrackFor(const Node& node) const;
    std::shared_ptr<SequencerTrack> addTrack(std::shared_ptr<Node> node);
    void load(const std::filesystem::path& midiFileURL);
    // Each file track into the sequencer track of its index; every track then gets the longest
    // length, so no loaded track is cut short.
    void load(const MIDIFile& midiFile);

private:
    bool trackInRange(int trackIndex) const;
};

}  // namespace tessaly
