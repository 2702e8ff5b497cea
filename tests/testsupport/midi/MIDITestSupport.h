#pragma once
// MIDI test helpers: a listener that records every call as text, packet-list builders, a
// loopback backend with a source to send from, and a race between a call and its object's end.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MIDI.h"
#include "platform/midi/LoopbackMIDIBackend.h"

namespace testsupport {

class RecordingListener : public tessaly::MIDIListener {
public:
    struct Call {
        std::string text;  // "noteOn 60 100 0"
        std::optional<platform::MIDIUniqueID> port;
        std::optional<platform::MIDITimeStamp> time;
        std::vector<uint8_t> data;  // system commands
    };
    void receivedMIDINoteOn(uint8_t n, uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                            std::optional<platform::MIDITimeStamp> t) override {
        add("noteOn", {n, v, c}, p, t);
    }
    void receivedMIDINoteOff(uint8_t n, uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                             std::optional<platform::MIDITimeStamp> t) override {
        add("noteOff", {n, v, c}, p, t);
    }
    void receivedMIDIController(uint8_t n, uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                                std::optional<platform::MIDITimeStamp> t) override {
        add("controller", {n, v, c}, p, t);
    }
    void receivedMIDIAftertouch(uint8_t n, uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                                std::optional<platform::MIDITimeStamp> t) override {
        add("polyAftertouch", {n, v, c}, p, t);
    }
    void receivedMIDIAftertouch(uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                                std::optional<platform::MIDITimeStamp> t) override {
        add("aftertouch", {v, c}, p, t);
    }
    void receivedMIDIPitchWheel(uint16_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                                std::optional<platform::MIDITimeStamp> t) override {
        add("pitchWheel", {v, c}, p, t);
    }
    void receivedMIDIProgramChange(uint8_t v, uint8_t c, std::optional<platform::MIDIUniqueID> p,
                                   std::optional<platform::MIDITimeStamp> t) override {
        add("program", {v, c}, p, t);
    }
    void receivedMIDISystemCommand(const std::vector<uint8_t>& d, std::optional<platform::MIDIUniqueID> p,
                                   std::optional<platform::MIDITimeStamp> t) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"system " + std::to_string(d.size()), p, t, d});
    }
    void receivedMIDISetupChange() override { add("setup", {}, std::nullopt, std::nullopt); }
    void receivedMIDIPropertyChange(const platform::MIDIObjectPropertyChangeNotification& n) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"property " + n.propertyName + " " + std::to_string(n.object), std::nullopt, std::nullopt, {}});
    }
    void receivedMIDINotification(const platform::MIDINotification& n) override {
        add("notification", {int(n.messageID)}, std::nullopt, std::nullopt);
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& c : calls()) out.push_back(c.text);
        return out;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    void add(const std::string& what, std::initializer_list<int> values, std::optional<platform::MIDIUniqueID> p,
             std::optional<platform::MIDITimeStamp> t) {
        std::string text = what;
        for (int v : values) text += " " + std::to_string(v);
        std::lock_guard lock(mutex_);
        calls_.push_back({text, p, t, {}});
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A packet list of one packet per message.
inline platform::MIDIPacketListBuilder packets(const std::vector<std::vector<uint8_t>>& messages,
                                               platform::MIDITimeStamp time = 0) {
    platform::MIDIPacketListBuilder b;
    for (auto& m : messages) b.add(time, m);
    return b;
}

// A loopback MIDI backend installed for the object's life, with another client's source "Keys"
// to send from. Make the MIDI object after it, so that the object goes first.
class LoopbackKeys {
public:
    explicit LoopbackKeys(bool synchronousDelivery = true) : backend(std::make_shared<platform::LoopbackMIDIBackend>()) {
        backend->setSynchronousDelivery(synchronousDelivery);
        platform::setMIDIBackend(backend);
        platform::MIDIClientCreateWithBlock("Other", &client, nullptr);
        platform::MIDISourceCreate(client, "Keys", &keys);
    }
    ~LoopbackKeys() { platform::setMIDIBackend(nullptr); }
    LoopbackKeys(const LoopbackKeys&) = delete;
    LoopbackKeys& operator=(const LoopbackKeys&) = delete;

    const std::shared_ptr<platform::LoopbackMIDIBackend> backend;
    platform::MIDIClientRef client = 0;
    platform::MIDIEndpointRef keys = 0;
};

// A call running on one thread while another destroys the object that made it. The call runs
// insideCall(): it waits until the destroyer has begun, then gives the destruction time to end
// (or to free the witness, which the object's members hold) and remembers whether it did. The
// object must wait for the call instead. (The call reaches this object through its own stack,
// never through captures the destruction may free.)
class DestroyedDuringCall {
public:
    // Its end counts as the object's end: give it to a member the object destroys.
    std::shared_ptr<void> witness() {
        return std::shared_ptr<void>(nullptr, [this](void*) { destroyed_ = true; });
    }
    void insideCall() {
        entered_ = true;
        while (!destroying_) std::this_thread::yield();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!destroyed_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        endedDuringCall_ = destroyed_.load();
    }
    // Starts the destroying thread: it waits for the call, then runs `destroy`.
    void destroyOnAnotherThread(std::function<void()> destroy) {
        destroyer_ = std::thread([this, destroy = std::move(destroy)] {
            while (!entered_) std::this_thread::yield();
            destroying_ = true;
            destroy();
            destroyed_ = true;
        });
    }
    // Joins the destroying thread; true when the object was gone before the call ended.
    bool endedDuringCall() {
        if (destroyer_.joinable()) destroyer_.join();
        return endedDuringCall_;
    }

private:
    std::atomic<bool> entered_{false}, destroying_{false}, destroyed_{false}, endedDuringCall_{false};
    std::thread destroyer_;
};

}  // namespace testsupport
