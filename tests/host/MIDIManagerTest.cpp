// The MIDI manager over the in-process loopback: a sender client's virtual source plays into the
// manager's input port, which forwards to a sine test unit and learns controllers.
#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "host/MIDIManager.h"
#include "host/UserDefaults.h"
#include "tests/testsupport/Scratch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/midi/LoopbackMIDIBackend.h"
#include "tests/testsupport/host/SineSynthUnit.h"

namespace {

using namespace platform;
using namespace vantor;
using Bytes = std::vector<uint8_t>;
using testsupport::SineSynthUnit;

// A loopback whose input ports take a render receiver, as JACK's do: the test runs the "cycle"
// (the receiver) itself, then delivers the same bytes through the receive block.
class RenderingLoopback : public LoopbackMIDIBackend {
public:
    OSStatus portSetRenderReceiver(MIDIPortRef, MIDIRenderReceiver r, void* c) override {
        receiver = r;
        context = c;
        return noErr;
    }
    void cycle(uint32_t frame, const Bytes& bytes) const {
        if (receiver) receiver(context, frame, bytes.data(), bytes.size());
    }
    MIDIRenderReceiver receiver = nullptr;
    void* context = nullptr;
};

Bytes sysEx(size_t dataBytes) {
    Bytes b{0xF0};
    for (size_t i = 0; i < dataBytes; ++i) b.push_back(uint8_t(i % 0x80));
    b.push_back(0xF7);
    return b;
}

struct RecordingDelegate : MIDIManagerDelegate {
    void midiReceived(MIDIManager*, const std::vector<uint8_t>* data) override {
        std::lock_guard lock(mutex);
        if (data) seen.push_back(*data);
    }
    std::vector<Bytes> messages() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<Bytes> seen;
};

class MIDIManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (renderSide) {
            rendering = std::make_shared<RenderingLoopback>();
            backend = rendering;
        } else {
            backend = std::make_shared<LoopbackMIDIBackend>();
        }
        setMIDIBackend(backend);
        ASSERT_EQ(MIDIClientCreateWithBlock("sender", &sender, nullptr), noErr);
        ASSERT_EQ(MIDISourceCreate(sender, "keys", &source), noErr);
        unit = testsupport::makeSineSynth();
        learned = NotificationObservation(NotificationCenter::defaultCenter(), MIDIManager::learnedNotification,
                                          [this](const Notification&) { ++posts; });
    }
    void TearDown() override {
        manager.reset();
        MIDIClientDispose(sender);
        setMIDIBackend(nullptr);
    }
    void makeManager() {
        manager = std::make_unique<MIDIManager>(&defaults, [this](const std::string& l) { lines.push_back(l); });
        manager->appendTargetAudioUnit(unit);
        manager->setDelegate(&delegate);
    }
    // One packet per entry; each packet may hold several messages.
    void send(const std::vector<Bytes>& packets) {
        MIDIPacketListBuilder list;
        for (const auto& p : packets) list.add(0, p);
        ASSERT_EQ(MIDIReceived(source, list.list()), noErr);
    }
    float level() const { return unit->auAudioUnit()->parameterTree()->parameter(AUParameterAddress(12))->value(); }

    testsupport::ScratchDir scratch;
    UserDefaults defaults{platform::URL::fileURLWithPath((scratch.root() / "defaults.plist").string())};
    bool renderSide = false;  // the backend hands messages over in a cycle of its own
    std::shared_ptr<LoopbackMIDIBackend> backend;
    std::shared_ptr<RenderingLoopback> rendering;
    MIDIClientRef sender = 0;
    MIDIEndpointRef source = 0;
    std::shared_ptr<AVAudioUnit> unit;
    RecordingDelegate delegate;
    std::unique_ptr<MIDIManager> manager;
    std::vector<std::string> lines;
    NotificationObservation learned;
    int posts = 0;
};

TEST_F(MIDIManagerTest, ChannelFilterKeepsEveryOtherMessageOfTheList) {
    struct Case {
        const char* what;
        std::optional<uint8_t> channel;
        std::vector<Bytes> packets;
        std::vector<Bytes> forwarded;
    };
    const std::vector<Case> cases = {
        {"omni: clock, sysex, program change and what follows", std::nullopt,
         {{0xF8}, {0xF0, 0x7D, 0x01, 0x02, 0xF7}, {0xC0, 0x05}, {0x90, 0x3C, 0x64}},
         {{0xF8}, {0xF0, 0x7D, 0x01, 0x02, 0xF7}, {0xC0, 0x05}, {0x90, 0x3C, 0x64}}},
        {"channel 0 keeps its own notes", 0, {{0x90, 0x3C, 0x64}}, {{0x90, 0x3C, 0x64}}},
        {"another channel is dropped, the rest of the list kept", 0,
         {{0x91, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}, {{0x80, 0x3C, 0x00}}},
        {"system messages carry no channel", 0, {{0xF8}, {0xB0, 0x07, 0x01}}, {{0xF8}, {0xB0, 0x07, 0x01}}},
        {"channel 15", 15, {{0x9F, 0x40, 0x40}, {0x9E, 0x40, 0x40}}, {{0x9F, 0x40, 0x40}}},
        {"above 15 matches no channel message", 16, {{0x90, 0x40, 0x40}, {0xFA}}, {{0xFA}}},
    };
    makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.seen.clear();
        manager->setMidiRXChannel(c.channel);
        send(c.packets);
        EXPECT_EQ(delegate.messages(), c.forwarded);
    }
}

TEST_F(MIDIManagerTest, EveryMessageOfAPacketIsParsedAndOnlyControllersMoveParameters) {
    makeManager();
    manager->setMappings({{12, 7, "Level"}});
    send({{0xB0, 0x07, 0x40}});
    EXPECT_FLOAT_EQ(level(), 64.0f / 127.0f);
    // A note on with the same second byte, pitch bend and aftertouch leave it alone.
    send({{0x90, 0x07, 0x7F}, {0xE0, 0x07, 0x7F}, {0xA0, 0x07, 0x7F}});
    EXPECT_FLOAT_EQ(level(), 64.0f / 127.0f);
    // One packet holding three messages, running status included: all of them are handled.
    delegate.seen.clear();
    send({{0xB0, 0x07, 0x10, 0x90, 0x3C, 0x64, 0x3E, 0x64, 0xB0, 0x07, 0x7F}});
    EXPECT_EQ(delegate.messages(), (std::vector<Bytes>{{0xB0, 0x07, 0x10}, {0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}, {0xB0, 0x07, 0x7F}}));
    EXPECT_FLOAT_EQ(level(), 1.0f);
    send({{0xB0, 0x07, 0x00}});
    EXPECT_FLOAT_EQ(level(), 0.0f);
    EXPECT_EQ(posts, 0);
}

TEST_F(MIDIManagerTest, LearningBindsReplacesAndPostsWithoutSaving) {
    defaults.set(MIDIManager::midiMappingKey, *MIDIMapBasic::dictFromArray(std::vector<MIDIMapBasic>{{12, 7, "Level"}}));
    makeManager();
    ASSERT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 7, "Level"}}));
    defaults.removeObject(MIDIManager::midiMappingKey);
    auto stored = [&] {
        UserDefaults reread(defaults.file());
        auto d = reread.dictionary(MIDIManager::midiMappingKey);
        // The stored form is keyed by random UUID texts: it keeps no order.
        auto maps = d ? MIDIMapBasic::arrayFromDictionaries(*d) : std::vector<MIDIMapBasic>{};
        std::sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a.id() < b.id(); });
        return maps;
    };

    // Re-learning the same controller: the old mapping goes, the same one comes back, posted once,
    // and the same message moves the parameter.
    manager->prepareToLearnForParam(12);
    manager->prepareToLearnForParam(12);
    EXPECT_EQ(manager->currentlyLearningIDs(), std::vector<int64_t>{12});
    send({{0xB0, 0x07, 0x10}});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 7, "Level"}}));
    EXPECT_EQ(posts, 1);
    EXPECT_FLOAT_EQ(level(), 16.0f / 127.0f);

    // Still learning: a new controller replaces the binding; a note teaches nothing.
    send({{0x90, 0x15, 0x40}, {0xB0, 0x15, 0x20}});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 0x15, "Level"}}));
    EXPECT_EQ(posts, 2);

    // Two addresses at once get the same controller; an address no unit has learns nothing.
    manager->prepareToLearnForParam(13);
    manager->prepareToLearnForParam(99);
    send({{0xB0, 0x4A, 0x40}});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 0x4A, "Level"}, {13, 0x4A, "Tone"}}));
    EXPECT_EQ(posts, 4);

    manager->finishLearning(99);
    manager->finishLearning(12);
    manager->finishLearning(12);
    EXPECT_EQ(manager->currentlyLearningIDs(), std::vector<int64_t>{13});
    EXPECT_TRUE(stored().empty());
    manager->finishLearningAll();
    EXPECT_TRUE(manager->currentlyLearningIDs().empty());
    EXPECT_EQ(stored(), (std::vector<MIDIMapBasic>{{12, 0x4A, "Level"}, {13, 0x4A, "Tone"}}));
}

TEST_F(MIDIManagerTest, MappingListOperations) {
    makeManager();
    manager->setMappings({{12, 7, "Level"}, {13, 8, "Tone"}, {12, 9, "Level"}});
    EXPECT_TRUE(manager->unmappedControls().empty());
    manager->deleteMapping(12);
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{13, 8, "Tone"}}));
    auto unmapped = manager->unmappedControls();
    ASSERT_EQ(unmapped.size(), 1u);
    EXPECT_EQ(unmapped[0]->id(), 12);
    EXPECT_EQ(unmapped[0]->name(), "Level");
    manager->deleteMapping(40);
    EXPECT_EQ(manager->mappings().size(), 1u);
    auto controls = manager->mappableControls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1]->id(), 13);
    EXPECT_EQ(controls[1]->name(), "Tone");
    manager->setTargetAudioUnits({});
    EXPECT_TRUE(manager->unmappedControls().empty());
}

TEST_F(MIDIManagerTest, SourcesAddedLaterAreConnected) {
    makeManager();
    MIDIEndpointRef later = 0;
    ASSERT_EQ(MIDISourceCreate(sender, "pads", &later), noErr);
    MIDIPacketListBuilder list;
    list.add(0, Bytes{0x99, 0x24, 0x7F});
    ASSERT_EQ(MIDIReceived(later, list.list()), noErr);
    EXPECT_EQ(delegate.messages(), (std::vector<Bytes>{{0x99, 0x24, 0x7F}}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "midiSetupChanged: have 2 sources and 2 devices"), 1);
}

TEST_F(MIDIManagerTest, ClientFailureIsPrintedAndNothingArrives) {
    backend->failNext(LoopbackOperation::clientCreate, kMIDIServerStartErr);
    makeManager();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Error creating MIDI client: " + std::to_string(kMIDIServerStartErr));
    send({{0x90, 0x3C, 0x64}});
    EXPECT_TRUE(delegate.messages().empty());
}

namespace {

// A unit that keeps whatever full state it is given (none until then, when `stateless`), and whose
// presets are states of their own.
class StateKeepingUnit : public SineSynthUnit {
public:
    explicit StateKeepingUnit(bool stateless = false) : SineSynthUnit(testsupport::sineSynthDescription(), 0) {
        if (!stateless) state_ = PlistDictionary{{"kept", PlistValue(std::string("yes"))}};
    }
    std::optional<PlistDictionary> fullState() const override { return state_; }
    void setFullState(const std::optional<PlistDictionary>& state) override {
        ++writes;
        state_ = state;
    }
    void setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) override {
        if (preset) state_ = presets.at(preset->number);
        AUAudioUnit::setCurrentPreset(preset);
    }
    std::map<NSInteger, PlistDictionary> presets;
    int writes = 0;

private:
    std::optional<PlistDictionary> state_;
};

PlistDictionary stateWithMappings(const std::vector<MIDIMapBasic>& mappings) {
    return PlistDictionary{{MIDIManager::midiMappingKey, PlistValue(*MIDIMapBasic::dictFromArray(mappings))}};
}

std::vector<MIDIMapBasic> byAddress(std::vector<MIDIMapBasic> maps) {
    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a.id() < b.id(); });
    return maps;
}

}  // namespace

TEST_F(MIDIManagerTest, TheUnitStoreReadsTargetsAndPresetsAndIsWrittenOnlyByFinishing) {
    auto a = std::make_shared<StateKeepingUnit>(), b = std::make_shared<StateKeepingUnit>(),
         c = std::make_shared<StateKeepingUnit>(), none = std::make_shared<StateKeepingUnit>(true);
    a->setFullState(stateWithMappings({{12, 7, "Level"}}));
    // A malformed entry is dropped with nothing said; the good one beside it is kept.
    auto withBad = stateWithMappings({{13, 8, "Tone"}});
    withBad[MIDIManager::midiMappingKey].get<PlistDictionary>()->emplace("bad", PlistDictionary{{"cc", PlistValue(int64_t(300))}});
    b->setFullState(withBad);
    b->presets[1] = stateWithMappings({{13, 9, "Tone"}});
    b->presets[2] = PlistDictionary{};
    c->presets[1] = stateWithMappings({{12, 1, "Level"}});
    auto wrap = [](const std::shared_ptr<AUAudioUnit>& u) { return std::make_shared<AVAudioUnit>(u); };
    defaults.set(MIDIManager::midiMappingKey, *MIDIMapBasic::dictFromArray(std::vector<MIDIMapBasic>{{13, 1, "Tone"}}));
    manager = std::make_unique<MIDIManager>(&defaults, [](const std::string&) {});

    // Off, as the application keeps it: the units are neither read nor written.
    EXPECT_FALSE(manager->saveMappingsToAU());
    manager->setTargetAudioUnits({wrap(a), wrap(b)});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{13, 1, "Tone"}}));
    manager->finishLearningAll();
    EXPECT_EQ(a->writes, 1);

    // On: setting the targets reads every unit's state, in target order, replacing the list.
    manager->setSaveMappingsToAU(true);
    manager->setTargetAudioUnits({wrap(a), wrap(b)});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 7, "Level"}, {13, 8, "Tone"}}));
    // The last target's preset changes are read again, with a preset and without; another's are not.
    b->setCurrentPreset(AUAudioUnitPreset{1, "One"});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 7, "Level"}, {13, 9, "Tone"}}));
    a->setFullState(PlistDictionary{{"kept", PlistValue(std::string("yes"))}});
    a->setCurrentPreset(std::nullopt);
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 7, "Level"}, {13, 9, "Tone"}}));
    b->setCurrentPreset(std::nullopt);
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{13, 9, "Tone"}}));
    // Appending moves the watch to the new last unit.
    manager->appendTargetAudioUnit(wrap(c));
    b->setCurrentPreset(AUAudioUnitPreset{2, "Empty"});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{13, 9, "Tone"}}));
    c->setCurrentPreset(AUAudioUnitPreset{1, "One"});
    EXPECT_EQ(manager->mappings(), (std::vector<MIDIMapBasic>{{12, 1, "Level"}}));

    // Learning, finishing one address and deleting save nothing; finishing all writes both stores.
    manager->setMidiMappings(MIDIMapBasic::definitions({{12, 7, "Level"}, {13, 8, "Tone"}}));
    manager->deleteMapping(99);
    manager->finishLearning(12);
    const int before = a->writes;
    EXPECT_EQ(before, 2);
    manager->setTargetAudioUnits({wrap(a), wrap(none)});
    manager->setMidiMappings(MIDIMapBasic::definitions({{12, 7, "Level"}, {13, 8, "Tone"}}));
    manager->finishLearningAll();
    EXPECT_EQ(a->writes, before + 1);
    const auto written = a->fullState();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->count("kept"), 1u);  // the rest of the state is kept
    EXPECT_EQ(byAddress(MIDIMappingState::mappingsFromFullStates({written})),
              (std::vector<MIDIMapBasic>{{12, 7, "Level"}, {13, 8, "Tone"}}));
    // A unit without a state is given none.
    EXPECT_EQ(none->writes, 1);
    EXPECT_FALSE(none->fullState());
    UserDefaults reread(defaults.file());
    EXPECT_EQ(byAddress(MIDIMapBasic::arrayFromDictionaries(*reread.dictionary(MIDIManager::midiMappingKey))),
              (std::vector<MIDIMapBasic>{{12, 7, "Level"}, {13, 8, "Tone"}}));

    // Gone: a later preset change of the watched unit reaches nothing.
    manager.reset();
    none->setCurrentPreset(std::nullopt);
    c->setCurrentPreset(std::nullopt);
}

// Learning on the receive thread while the main thread edits and reads the lists: run under
// ThreadSanitizer (scripts/test --tsan) this must be clean. Sized to a few thousand messages.
TEST_F(MIDIManagerTest, LearningOnTheReceiveThreadWhileTheScreenReads) {
    backend->setSynchronousDelivery(false);
    makeManager();
    std::atomic<bool> done{false};
    std::thread screen([&] {
        while (!done) {
            manager->prepareToLearnForParam(12);
            (void)manager->mappings();
            (void)manager->unmappedControls();
            manager->deleteMapping(13);
            manager->finishLearning(12);
            manager->setMappings({{13, 1, "Tone"}});
        }
    });
    for (int i = 0; i < 4000; ++i) send({{0xB0, uint8_t(i % 120), uint8_t(i % 128)}});
    backend->flush();
    done = true;
    screen.join();
    manager->finishLearningAll();
    for (const auto& m : manager->mappings()) EXPECT_TRUE(m.id() == 12 || m.id() == 13);
}

}  // namespace

namespace {

MIDIEventList umpList(std::initializer_list<std::vector<uint32_t>> packets) {
    MIDIEventList list;
    for (const auto& words : packets) {
        auto& packet = list.packets.emplace_back();
        for (uint32_t w : words) packet.words[packet.wordCount++] = w;
    }
    return list;
}

}  // namespace

// The same rule as the MIDI object's inputs: a channel message ends an open SysEx message, whose
// later pieces then belong to no message.
TEST_F(MIDIManagerTest, UniversalSysExPiecesFollowTheOneAssemblyRule) {
    struct Case {
        const char* what;
        MIDIEventList list;
        std::vector<Bytes> forwarded;
    };
    const std::vector<Case> cases = {
        {"start, continue, end over packets",
         umpList({{0x30160102, 0x03040506}, {0x30220708, 0}, {0x30310900, 0}}),
         {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}}},
        {"cut by a note", umpList({{0x30120102, 0, 0x20903C64}, {0x30220304, 0, 0x30310500, 0}}), {{0x90, 0x3C, 0x64}}},
        {"a clock inside does not cut it", umpList({{0x30120102, 0, 0x10F80000, 0x30310300, 0}}),
         {{0xF8}, {0xF0, 1, 2, 3, 0xF7}}},
        {"pieces without a start", umpList({{0x30220102, 0, 0x30310300, 0}}), {}},
        {"second word missing", umpList({{0x20903C64, 0x30010102}}), {{0x90, 0x3C, 0x64}}},
    };
    makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.seen.clear();
        manager->receive(c.list);
        EXPECT_EQ(delegate.messages(), c.forwarded);
    }
}

namespace {

// An instrument that keeps every MIDI message it renders.
class MIDIKeepingUnit : public AUAudioUnit {
public:
    MIDIKeepingUnit(const AudioComponentDescription& d, AudioComponentInstantiationOptions o) : AUAudioUnit(d, o) {
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::output, std::vector{std::make_shared<AUAudioUnitBus>(*AVAudioFormat::standard(48000, 2))}));
    }
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount, NSInteger, AudioBufferList*,
                      const AURenderEvent* events, const AURenderPullInputBlock*) -> OSStatus {
            for (; events; events = events->head.next) {
                if (events->head.eventType == AURenderEventType::MIDI)
                    kept.push_back(Bytes(events->MIDI.data, events->MIDI.data + events->MIDI.length));
                else if (events->head.eventType == AURenderEventType::midiSysEx)
                    kept.push_back(Bytes(events->sysEx.bytes, events->sysEx.bytes + events->sysEx.length));
                else
                    continue;
                frames.push_back(events->head.eventSampleTime - int64_t(ts->mSampleTime));
            }
            return noErr;
        };
    }
    // What one render call of 64 frames hands over, and at which frames.
    std::vector<Bytes> render() {
        AudioTimeStamp ts;
        ts.mSampleTime = 0;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(48000, 2), 64);
        AUAudioUnit::render(nullptr, &ts, 64, 0, buffer->mutableAudioBufferList(), nullptr);
        std::vector<Bytes> out;
        out.swap(kept);
        return out;
    }
    std::vector<Bytes> kept;
    std::vector<int64_t> frames;
};

std::shared_ptr<MIDIKeepingUnit> makeKeepingUnit() {
    const AudioComponentDescription description{kAudioUnitType_MusicDevice, fourCharCode("keep"), fourCharCode("Test"), 0, 0};
    auto keeping = std::make_shared<MIDIKeepingUnit>(description, 0);
    keeping->allocateRenderResources();
    return keeping;
}

}  // namespace

// A source that goes away while notes and the pedal are down: they are released, once; what was
// already let go is not sent again.
TEST_F(MIDIManagerTest, NotesAndPedalsHeldFromASourceThatGoesAwayAreReleased) {
    auto keeping = makeKeepingUnit();
    auto render = [&] { return keeping->render(); };
    makeManager();
    manager->setTargetAudioUnits({std::make_shared<AVAudioUnit>(keeping)});
    send({{0x90, 60, 100, 0x91, 64, 90, 0xB0, 64, 127, 0x91, 64, 0, 0x92, 67, 80, 0x82, 67, 0}});
    EXPECT_EQ(render().size(), 6u);
    ASSERT_EQ(MIDIEndpointDispose(source), noErr);
    source = 0;
    std::vector<Bytes> released;
    for (int i = 0; i < 200 && released.empty(); ++i) {
        released = render();
        if (released.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(released, (std::vector<Bytes>{{0xB0, 64, 0}, {0x80, 60, 0}}));
    // Nothing is held any more: closing the client releases nothing again.
    manager->close();
    EXPECT_TRUE(render().empty());
    keeping->deallocateRenderResources();
}


class MIDIManagerRenderSide : public MIDIManagerTest {
protected:
    MIDIManagerRenderSide() { renderSide = true; }
};

// Where the backend hands messages over inside its cycle, they reach the unit there, at their
// frame, and only there: the receive path still tells the delegate, learns and keeps track of
// held notes, but schedules none of them again (bytes fed to receiveBytes never came through the
// cycle and are scheduled).
TEST_F(MIDIManagerRenderSide, MessagesHandedOverInTheCycleReachTheUnitThereAtTheirFrameOnce) {
    struct Event {
        uint32_t frame;
        Bytes bytes;
    };
    struct Case {
        const char* what;
        std::optional<uint8_t> channel;
        std::vector<Event> events;
        std::vector<Bytes> scheduled;
        std::vector<int64_t> frames;
    };
    const Bytes longSysEx = sysEx(RenderEventQueue::kMaxSysExBytes);
    const std::vector<Case> cases = {
        {"a note at its frame", std::nullopt, {{17, {0x90, 60, 100}}}, {{0x90, 60, 100}}, {17}},
        {"running status: two notes of one event", std::nullopt, {{5, {0x90, 60, 100, 62, 90}}},
         {{0x90, 60, 100}, {0x90, 62, 90}}, {5, 5}},
        {"another channel is dropped, a clock passes", 1, {{3, {0x90, 60, 100}}, {4, {0xF8}}, {9, {0x91, 61, 1}}},
         {{0xF8}, {0x91, 61, 1}}, {4, 9}},
        {"SysEx whole in one event", std::nullopt, {{2, {0xF0, 0x7D, 1, 2, 0xF7}}}, {{0xF0, 0x7D, 1, 2, 0xF7}}, {2}},
        {"SysEx over two events plays at the frame of its end", std::nullopt, {{2, {0xF0, 0x7D, 1}}, {40, {2, 3, 0xF7}}},
         {{0xF0, 0x7D, 1, 2, 3, 0xF7}}, {40}},
        {"SysEx longer than a unit takes is dropped, what follows kept", std::nullopt,
         {{1, longSysEx}, {6, {0x80, 60, 0}}}, {{0x80, 60, 0}}, {6}},
        {"a message cut short is dropped", std::nullopt, {{8, {0x90, 60}}, {9, {0xB0, 7}}}, {}, {}},
    };
    auto keeping = makeKeepingUnit();
    makeManager();
    manager->setTargetAudioUnits({std::make_shared<AVAudioUnit>(keeping)});
    ASSERT_TRUE(manager->schedulesOnRenderSide());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager->setMidiRXChannel(c.channel);
        keeping->frames.clear();
        for (const auto& e : c.events) rendering->cycle(e.frame, e.bytes);
        EXPECT_EQ(keeping->render(), c.scheduled);
        EXPECT_EQ(keeping->frames, c.frames);
    }

    manager->setMidiRXChannel(std::nullopt);
    rendering->cycle(0, {0x90, 64, 100});
    send({{0x90, 64, 100}, {0xB0, 7, 0x40}});
    EXPECT_EQ(keeping->render(), (std::vector<Bytes>{{0x90, 64, 100}}));
    EXPECT_EQ(delegate.messages().back(), (Bytes{0xB0, 7, 0x40}));
    const uint8_t fed[] = {0x90, 65, 1, 0x80, 65, 0};
    manager->receiveBytes(fed, sizeof fed);
    EXPECT_EQ(keeping->render(), (std::vector<Bytes>{{0x90, 65, 1}, {0x80, 65, 0}}));
    // The note the cycle scheduled was seen on the receive path: a vanished source releases it.
    ASSERT_EQ(MIDIEndpointDispose(source), noErr);
    source = 0;
    std::vector<Bytes> released;
    for (int i = 0; i < 200 && released.empty(); ++i) {
        released = keeping->render();
        if (released.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(released, (std::vector<Bytes>{{0x80, 64, 0}}));
    manager.reset();
    keeping->deallocateRenderResources();
}

// The render side reads the targets while the screen replaces them: under AddressSanitizer or
// ThreadSanitizer no list is read after it was freed. Sized to a few thousand replacements.
TEST_F(MIDIManagerRenderSide, TargetsReplacedWhileTheRenderSideSchedules) {
    makeManager();
    ASSERT_TRUE(manager->schedulesOnRenderSide());
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    std::thread render([&] {
        const Bytes note{0x90, 60, 100};
        while (!done) {
            rendering->cycle(0, note);
            cycles.fetch_add(1);
        }
    });
    const auto other = testsupport::makeSineSynth();
    // Each list is replaced while a cycle may be inside it, and a whole cycle runs on each.
    for (int i = 0; i < 3000; ++i) {
        manager->setTargetAudioUnits({i % 2 ? unit : other, unit});
        const int seen = cycles.load();
        while (cycles.load() < seen + 2) std::this_thread::yield();
    }
    done = true;
    render.join();
    EXPECT_FALSE(other->auAudioUnit()->hasNothingScheduled());
    EXPECT_FALSE(unit->auAudioUnit()->hasNothingScheduled());
}
