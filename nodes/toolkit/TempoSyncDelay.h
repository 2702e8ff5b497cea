#pragma once
// A stereo delay whose time is either a free control value in seconds or a note division of a
// 4/4 bar at a tempo. Every store to delayControl, tempSyncEnabled or bpm ramps the delay time to
// the new value over 0.1 s (limited to 3 s here and to the node's 2 s range).
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "nodes/StereoDelay.h"
#include "nodes/toolkit/PublishedControls.h"

namespace corvo {

class TempoSyncDelay {
public:
    static constexpr size_t kDivisionCount = 11;
    static constexpr float kMaximumDelay = 3;

    // The delay starts at time 0.333 s (set directly, without a ramp), feedback 0, dry fraction 0.5.
    explicit TempoSyncDelay(std::shared_ptr<tessaly::Node> input);

    std::shared_ptr<tessaly::Node> input() const { return input_; }
    // Rewires nothing.
    void setInput(std::shared_ptr<tessaly::Node> input) { input_ = std::move(input); }
    std::shared_ptr<tessaly::Node> output() const { return delay_; }

    // Free mode: seconds. Synced: a 0 ... 1 position over the divisions; outside it, the nearest end.
    float delayControl() const { return delayControl_.load(); }
    void setDelayControl(float value);
    bool tempSyncEnabled() const { return tempSyncEnabled_.load(); }
    void setTempSyncEnabled(bool enabled);
    float bpm() const { return bpm_.load(); }
    void setBpm(float bpm);

    // The dry fraction of the stereo delay.
    float feedback() const { return delay_->feedback; }
    void setFeedback(float value) { delay_->feedback = value; }
    float dryWetMix() const { return delay_->dryWetMix; }
    void setDryWetMix(float value) { delay_->dryWetMix = value; }

    float delayTimeInSeconds() const { return delay_->time; }
    bool isStarted() const { return delay_->isStarted(); }
    // The bar fraction delayControl selects.
    float delayTimeBarDivision() const;
    // The division's name when synced, else delayControl with two decimals.
    std::string delayTimeString() const;

    void start() { delay_->start(); }
    void bypass() { delay_->bypass(); }

private:
    size_t divisionIndex() const;
    void updateDelayTime();

    std::shared_ptr<tessaly::Node> input_;
    // Stored from several threads (the tempo on a host's render thread): the delay time follows
    // the last store of any of them (ControlGeneration).
    std::atomic<float> delayControl_{0.333f};
    std::atomic<bool> tempSyncEnabled_{false};
    std::atomic<float> bpm_{120};
    ControlGeneration timeGeneration_;
    std::shared_ptr<tessaly::StereoDelay> delay_;
};

}  // namespace corvo
