/*
 * Checks how the transport listener turns real-time bytes into a play state and observer calls,
 * how the omni and mono/poly listeners follow controller numbers, and how the observer list treats
 * order and duplicates. The transport tests push bytes through send() and read back both the
 * listener's state and the ordered log of a recorder. Listener state carries over from one message
 * to the next, so each table case builds its own listeners.
 */
#include <gtest/gtest.h>

#include "midi/MIDITransportListeners.h"

using namespace tessaly;

namespace {

struct TransportRecorder : MIDISystemRealTimeObserver {
    std::vector<std::string> calls;
    void startSRT(MIDISystemRealTimeListener&) override { calls.push_back("start"); }
    void stopSRT(MIDISystemRealTimeListener&) override { calls.push_back("stop"); }
    void continueSRT(MIDISystemRealTimeListener&) override { calls.push_back("continue"); }
};

void send(MIDIListener& l, uint8_t byte) { l.receivedMIDISystemCommand({byte}, std::nullopt, std::nullopt); }

}  // namespace

TEST(TransportListener, StateTableAndNotifications) {
    const uint8_t start = 0xFA, cont = 0xFB, stop = 0xFC;
    struct Case {
        std::vector<uint8_t> messages;
        std::vector<SRTState> states;
        std::vector<std::string> calls;
    };
    // Stopping takes two steps: playing becomes paused, and paused becomes stopped. Observers hear
    // about each stop, even one that arrives when the listener is already stopped.
    const std::vector<Case> cases = {
        {{start, stop, stop}, {SRTState::playing, SRTState::paused, SRTState::stopped}, {"start", "stop", "stop"}},
        {{cont}, {SRTState::playing}, {"continue"}},
        {{stop}, {SRTState::stopped}, {"stop"}},
        {{start, start}, {SRTState::playing, SRTState::playing}, {"start", "start"}},
        {{start, stop, cont}, {SRTState::playing, SRTState::paused, SRTState::playing}, {"start", "stop", "continue"}},
        {{start, stop, start}, {SRTState::playing, SRTState::paused, SRTState::playing}, {"start", "stop", "start"}},
        // Clock and song position change nothing.
        {{0xF8, 0xF2}, {SRTState::stopped, SRTState::stopped}, {}},
    };
    for (const auto& c : cases) {
        MIDISystemRealTimeListener listener;
        auto recorder = std::make_shared<TransportRecorder>();
        listener.addObserver(recorder);
        for (size_t i = 0; i < c.messages.size(); ++i) {
            send(listener, c.messages[i]);
            // Checked after each message, because the last state alone would not show that paused
            // was passed through.
            EXPECT_EQ(listener.state(), c.states[i]) << "message " << i;
        }
        EXPECT_EQ(recorder->calls, c.calls);
    }
}

TEST(TransportListener, EmptyMessagesAndObserverIdentity) {
    MIDISystemRealTimeListener listener;
    auto recorder = std::make_shared<TransportRecorder>();
    listener.addObserver(recorder);
    listener.addObserver(recorder);
    // There is no status byte to read here, so nobody may be notified.
    listener.receivedMIDISystemCommand({}, std::nullopt, std::nullopt);
    EXPECT_TRUE(recorder->calls.empty());
    send(listener, 0xFA);
    // The same recorder was added twice, so one start calls it twice.
    EXPECT_EQ(recorder->calls.size(), 2u);
    listener.removeObserver(*recorder);  // both entries go
    EXPECT_TRUE(listener.observers().empty());
}

TEST(ModeListeners, OmniAndMonoPolyControllers) {
    struct Case {
        bool initial;
        std::vector<uint8_t> controllers;
        bool omniAfter, monoAfter;
    };
    // 124 and 125 switch omni off and on, 126 and 127 switch mono on and off, and other
    // controllers change neither. The last row takes omni through false, true, true and mono
    // through true, true, false.
    const std::vector<Case> cases = {
        {false, {125}, true, false},       {false, {125, 125}, true, false}, {true, {124}, false, true},
        {true, {127}, true, false},        {false, {126}, false, true},      {false, {7, 64, 123}, false, false},
        {true, {124, 125, 127}, true, false},
    };
    for (const auto& c : cases) {
        MIDIOMNIListener omni(c.initial);
        MIDIMonoPolyListener mono(c.initial);
        for (uint8_t cc : c.controllers) {
            omni.receivedMIDIController(cc, 0, 9, 42, 1234);
            mono.receivedMIDIController(cc, 127, 3, std::nullopt, std::nullopt);
        }
        EXPECT_EQ(omni.omniMode(), c.omniAfter);
        EXPECT_EQ(mono.monoMode(), c.monoAfter);
    }
}

TEST(ObserverMaster, AddRemoveAndWalkInOrder) {
    struct Counter : ObserverProtocol {
        int id;
        std::vector<int>* log;
        Counter(int i, std::vector<int>* l) : id(i), log(l) {}
        void observerUpdated() override { log->push_back(id); }
    };
    // Each Counter holds only a raw pointer to this vector, so it must outlive the walk.
    std::vector<int> log;
    MIDIObserverMaster<Counter> master;
    auto a = std::make_shared<Counter>(1, &log), b = std::make_shared<Counter>(2, &log);
    master.addObserver(a);
    master.addObserver(b);
    master.addObserver(a);
    master.forEachObserver([](Counter& c) { c.observerUpdated(); });
    EXPECT_EQ(log, (std::vector<int>{1, 2, 1}));
    // Removal goes by identity and takes both entries of a, leaving one of three.
    master.removeObserver(*a);
    EXPECT_EQ(master.observers().size(), 1u);
    master.removeAllObservers();
    EXPECT_TRUE(master.observers().empty());
}
