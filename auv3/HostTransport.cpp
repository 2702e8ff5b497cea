// A sequencer conductor follows the host: it starts and stops with the host's transport, takes
// the host's tempo and is moved to the host's beat position when the two drift apart.
#include <cmath>

#include "auv3/ConductorAudioUnit.h"
#include "auv3/RenderThreadMessenger.h"

namespace tessaly {

using namespace platform;

namespace {
// Further apart than this (in beats) the conductor is moved to the host's position.
constexpr double kSeekThreshold = 0.024;
}  // namespace

void TY5_AUv3_Conductor_Base::setMCBTSBMOEB() {
    mcb_ = musicalContextBlock;
    tsb_ = transportStateBlock;
    moeb_ = MIDIOutputEventBlock;
}

void TY5_AUv3_Conductor_Base::unsetMCBTSBMOEB() {
    mcb_ = nullptr;
    tsb_ = nullptr;
    moeb_ = nullptr;
}

void TY5_AUv3_Conductor_Base::processTSB(bool debug) noexcept {
    if (!sequencer_ || !tsb_) return;
    AUHostTransportStateFlags flags = 0;
    double samplePosition = 0, cycleStart = 0, cycleEnd = 0;
    if (!tsb_(&flags, &samplePosition, &cycleStart, &cycleEnd)) return;
    if (flags == 0) {
        if (debug) consoleLine(DeferredLine() << "no flags");
        if (sequencer_->isPlaying()) sequencer_->stopSequence();
    } else {
        const bool moving = flags & AUHostTransportStateMoving;
        if (debug) consoleLine(DeferredLine() << (moving ? "actionFlags moving" : "actionFlags not moving"));
        if (moving && !sequencer_->isPlaying()) sequencer_->playSequence();
        if (!moving && sequencer_->isPlaying()) sequencer_->stopSequence();
        if (debug) {
            if (flags & AUHostTransportStateChanged) consoleLine(DeferredLine() << "actionFlags changed");
            if (flags & AUHostTransportStateCycling) consoleLine(DeferredLine() << "actionFlags cycling");
            consoleLine(DeferredLine() << "have flags " << unsigned(flags));
        }
    }
    if (debug) {
        consoleLine(DeferredLine() << "currentSamplePosition " << samplePosition);
        consoleLine(DeferredLine() << "cycleStartBeatPosition " << cycleStart);
        consoleLine(DeferredLine() << "cycleEndBeatPosition " << cycleEnd);
    }
}

void TY5_AUv3_Conductor_Base::processMCB(bool debug) noexcept {
    if (!sequencer_ || !mcb_) return;
    double tempo = 0, numerator = 0, beatPosition = 0, downbeat = 0;
    NSInteger denominator = 0, offsetToNextBeat = 0;
    if (!mcb_(&tempo, &numerator, &denominator, &beatPosition, &offsetToNextBeat, &downbeat)) return;
    // A host value that is no tempo or no position would stay in the conductor's state.
    if (!std::isfinite(tempo) || !(tempo > 0) || !std::isfinite(beatPosition)) return;

    // The host's position inside the loop: beyond the loop's length it wraps into (0, length].
    // (A repeated subtraction would never end for a length of 0 or less, and would cost more the
    // further the host has played.)
    double positionInLoop = beatPosition;
    const double length = sequencer_->length();
    if (sequencer_->loopEnabled() && length > 0 && std::isfinite(length) && positionInLoop > length) {
        positionInLoop = std::fmod(positionInLoop, length);
        if (positionInLoop == 0) positionInLoop = length;
    }
    const double difference = sequencer_->currentPosition() - positionInLoop;
    if (debug) {
        consoleLine(DeferredLine() << "currentTempo " << tempo);
        consoleLine(DeferredLine() << "currentMeasureDownbeatPosition " << downbeat);
        consoleLine(DeferredLine() << "sampleOffsetToNextBeat " << int64_t(offsetToNextBeat));
        consoleLine(DeferredLine() << "currentBeatPosition " << beatPosition);
        consoleLine(DeferredLine() << "  sequencerPosition: " << sequencer_->currentPosition());
        consoleLine(DeferredLine() << "diff: " << difference);
    }
    if (sequencer_->tempo() != tempo) sequencer_->setTempo(tempo);
    if (std::fabs(difference) > kSeekThreshold) {
        if (debug) {
            consoleLine(DeferredLine() << "currentTempo " << tempo);
            consoleLine(DeferredLine() << "currentMeasureDownbeatPosition " << downbeat);
            consoleLine(DeferredLine() << "sampleOffsetToNextBeat " << int64_t(offsetToNextBeat));
            consoleLine(DeferredLine() << "currentBeatPosition " << beatPosition);
            consoleLine(DeferredLine() << "     positionInLoop " << positionInLoop);
            consoleLine(DeferredLine() << "  sequencerPosition " << sequencer_->currentPosition());
            consoleLine(DeferredLine() << "diff: " << difference << " - seeking");
        }
        sequencer_->seek(beatPosition);
        sequencer_->setTempo(tempo);
    }
}

}  // namespace tessaly
