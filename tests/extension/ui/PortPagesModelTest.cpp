// The plug-in pages' model: what a control's write sends, what the host's port events do to the
// tree (without echo), and what the DSP's messages turn into.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>
#include <limits>

#include <lv2/atom/util.h>

#include "auv3/ConductorAudioUnit.h"
#include "extension/Protocol.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/ui/PortHostDouble.h"
#include "tests/testsupport/auv3/MemoryPresetPool.h"

namespace {

using namespace oxal::lv2;
using testsupport::ui::RecordingHost;

// The index returned serves both the row table and parameterPort(), so a port and its row stay in
// step. An unknown id fails the test but does not stop it: 0 comes back so that callers can still
// index the table.
size_t rowOf(std::string_view id) {
    for (size_t i = 0; i < oxal::kParameterRows.size(); ++i)
        if (oxal::kParameterRows[i].identifier == id) return i;
    ADD_FAILURE() << "no row " << id;
    return 0;
}

// Looks the parameter up by its address, taken from the row, because the tree is keyed by address
// while the ports are counted by row index.
std::shared_ptr<platform::AUParameter> treeParameter(PortPagesModel& model, std::string_view id) {
    return model.parameterTree()->parameter(oxal::kParameterRows[rowOf(id)].address);
}

// Runs the event loop until `done` or a generous time-out (a loaded runner is slow).
template <class F>
bool pumpUntil(F done) {
    // `done` is tested before the first pass, so a condition that already holds returns without
    // running an event.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asked once more after the loop, so a condition met during the last pass still counts. `done`
    // therefore runs many times and has to be a plain check without side effects.
    return done();
}

// A gesture message decoded: the port it names, and whether it opens (true) or closes (false) the
// edit.
struct Gesture {
    int32_t port = -1;
    bool begin = false;
};

// Gives nothing for a write that is not a complete gesture message, so callers can run it over
// mixed writes and pick the gestures out.
std::optional<Gesture> readGesture(const testsupport::ui::Write& w, const MessageURIDs& u) {
    // The format is checked before the cast: a plain value write holds just the four bytes of a
    // float, and reading an object header from it would run past its end.
    if (w.format != u.atomEventTransfer) return std::nullopt;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(w.bytes.data());
    if (object->body.otype != u.gesture) return std::nullopt;
    const LV2_Atom *port = nullptr, *begin = nullptr;
    // The lookup takes pairs of key and pointer, closed by the 0. A key that the object lacks
    // leaves its pointer null, which the next line turns into "no gesture".
    lv2_atom_object_get(object, u.portIndex, &port, u.begin, &begin, 0);
    if (!port || !begin) return std::nullopt;
    return Gesture{reinterpret_cast<const LV2_Atom_Int*>(port)->body, reinterpret_cast<const LV2_Atom_Bool*>(begin)->body != 0};
}

TEST(PortPagesModel, TreeHoldsTheSixtyOneParametersOnTheZeroToOneScaleAtTheirDefaults) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    const auto all = model->parameterTree()->allParameters();
    // Has to stop the test when it fails, since the loop uses the same index for the tree's list
    // and for the row table.
    ASSERT_EQ(all.size(), oxal::kParameterCount);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::string(oxal::kParameterRows[i].identifier));
        // Compared by position, so this also holds the tree to the order of the table, not just to
        // the same set of parameters.
        EXPECT_EQ(all[i]->identifier(), oxal::kParameterRows[i].identifier);
        EXPECT_EQ(all[i]->address(), oxal::kParameterRows[i].address);
        EXPECT_EQ(all[i]->minValue(), 0);
        EXPECT_EQ(all[i]->maxValue(), 1);
        EXPECT_FLOAT_EQ(all[i]->value(), oxal::kParameterRows[i].normalisedDefault);
    }
    EXPECT_TRUE(host.writes.empty()) << "making the model writes nothing";
}

// The control works from 0 to 1 and the port carries the plain value. For the semitone the figures
// fit a span of -12 to 12: 0.75 * 24 - 12 = 6, and 0.52 * 24 - 12 = 0.48, which is rounded to 0.
TEST(PortPagesModel, AControlsWriteGoesOutOnItsPortAsTheParametersOwnValue) {
    struct Case {
        const char* id;
        float normalised;
        float sent;
    };
    const Case cases[] = {
        {"masterVolume", 0.5f, 2.0f},         {"masterVolume", 1.0f, 4.0f},
        {"layer1Semitone", 0.75f, 6.0f},      {"layer1Semitone", 0.52f, 0.0f},  // rounded to a whole semitone
        {"layer1FilterCutoff", 1.0f, 22050},  {"reverbEnable", 1.0f, 1.0f},
        {"masterVolume", 7.0f, 4.0f},         {"masterVolume", -3.0f, 0.0f},  // clamped to the range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.normalised));
        // A new host and model for each case, so that the one value write counted below comes from
        // this case's setValue().
        RecordingHost host;
        auto model = PortPagesModel::make(host.portHost());
        treeParameter(*model, c.id)->setValue(c.normalised);
        const auto values = host.valueWrites();
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].port, parameterPort(rowOf(c.id)));
        EXPECT_EQ(values[0].bytes.size(), sizeof(float));
        // The tolerance grows with the value, as floats lose absolute precision: 22050 may be off
        // by about 22, while 2 may be off by 0.002. The floor of 1 keeps a slack of 0.001 when the
        // expected value is 0.
        EXPECT_NEAR(values[0].value(), c.sent, 1e-3f * std::max(1.0f, std::fabs(c.sent)));
        // The model records the value it sent by itself; no port event from the host has come in
        // to tell it.
        EXPECT_NEAR(*model->portValue(parameterPort(rowOf(c.id))), c.sent, 1e-3f * std::max(1.0f, std::fabs(c.sent)));
    }
}

// No beginEdit() is called here: the first setValue() opens the gesture, the next two join it, and
// the close comes later from the event loop.
TEST(PortPagesModel, AWriteOpensAGestureThatEndsWhenTheControlIsStill) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    const uint32_t port = parameterPort(rowOf("reverbMix"));
    auto p = treeParameter(*model, "reverbMix");
    p->setValue(0.2f);
    p->setValue(0.3f);
    p->setValue(0.4f);
    // Begin, then three values, no end yet.
    ASSERT_EQ(host.touches.size(), 1u);
    EXPECT_EQ(host.touches[0].port, port);
    EXPECT_TRUE(host.touches[0].grabbed);
    ASSERT_FALSE(host.writes.empty());
    // The very first write has to be the opening message, so that the host knows of the edit
    // before the first value reaches it.
    auto first = readGesture(host.writes.front(), host.urids);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->port, int32_t(port));
    EXPECT_TRUE(first->begin);
    // Each step of the movement goes out by itself; the three values are not merged into the last
    // one.
    EXPECT_EQ(host.valueWrites().size(), 3u);

    // The closing half needs a running event loop. Nothing has pumped it up to here, which is why
    // exactly one touch could be expected above.
    ASSERT_TRUE(pumpUntil([&] { return host.touches.size() == 2; }));
    EXPECT_FALSE(host.touches[1].grabbed);
    // The closing message is also the last write: no value may follow it, or that value would fall
    // outside the gesture.
    auto last = readGesture(host.writes.back(), host.urids);
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->begin);
}

TEST(PortPagesModel, ExplicitEditsBracketTheWritesAndAHostWithoutTouchGetsTheMessagesOnly) {
    RecordingHost host;
    // With false the host offers no touch feature, so the edit can be told through gesture
    // messages alone, and `touches` has to stay empty.
    auto model = PortPagesModel::make(host.portHost(false));
    model->beginEdit("delayMix");
    model->setNormalised("delayMix", 0.9f);
    model->endEdit("delayMix");
    model->endEdit("delayMix");  // a second end sends nothing
    model->beginEdit("no such id");
    // An unknown id and a NaN are both refused with false. That they also send nothing shows in
    // the exact list compared at the end.
    EXPECT_FALSE(model->setNormalised("no such id", 0.5f));
    EXPECT_FALSE(model->setNormalised("delayMix", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_TRUE(host.touches.empty());
    // Flattens the writes into one ordered list, so a single comparison checks the order, the
    // count and the absence of extras. Format 0 marks a plain float; an atom that is not a gesture
    // is left out.
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& w : host.writes) {
        if (auto g = readGesture(w, host.urids)) seen.push_back({"gesture", g->begin});
        else if (w.format == 0) seen.push_back({"value", false});
    }
    const std::vector<std::pair<std::string, bool>> expected = {{"gesture", true}, {"value", false}, {"gesture", false}};
    EXPECT_EQ(seen, expected);
}

TEST(PortPagesModel, PortEventsMoveTheTreeWithoutEchoAndReachTheControlsObserver) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    std::vector<std::pair<platform::AUParameterAddress, float>> observed;
    // The token returned is not kept, and the observer still has to be called. It captures
    // `observed` by reference, which is declared after the model, so no event may be sent once the
    // list is gone.
    model->parameterTree()->tokenByAddingParameterObserver(
        [&](platform::AUParameterAddress a, platform::AUValue v) { observed.push_back({a, v}); });
    const uint32_t port = parameterPort(rowOf("layer1Semitone"));
    const float six = 6;
    // The event carries the plain value and the tree holds the 0 to 1 one, so this is the inverse
    // of a write: (6 + 12) / 24 = 0.75.
    model->portEvent(port, sizeof six, 0, &six);
    EXPECT_FLOAT_EQ(treeParameter(*model, "layer1Semitone")->value(), 0.75f);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_FLOAT_EQ(observed[0].second, 0.75f);
    // The same value again (the host's echo of a write) changes nothing.
    model->portEvent(port, sizeof six, 0, &six);
    EXPECT_EQ(observed.size(), 1u);
    EXPECT_TRUE(host.writes.empty()) << "a port event is never written back";
    // The text shows the plain value, 6, and not the 0.75 that the tree holds.
    EXPECT_EQ(*model->displayText("layer1Semitone"), "Layer 1 Semitone: 6");
}

// Values that are not finite are dropped, while finite ones out of range are clamped. Both
// infinities thus leave the volume alone, where 1.0e9 moves it to the top of its scale.
TEST(PortPagesModel, BadPortEventsAreIgnoredOrClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        uint32_t port;
        uint32_t size;
        float value;
        std::optional<float> normalisedAfter;  // none: unchanged
    };
    const uint32_t volume = parameterPort(rowOf("masterVolume"));
    const Case cases[] = {
        {"NaN", volume, 4, nan, std::nullopt},
        {"+inf", volume, 4, inf, std::nullopt},
        {"-inf", volume, 4, -inf, std::nullopt},
        {"far above", volume, 4, 1.0e9f, 1.0f},
        {"far below", volume, 4, -1.0e9f, 0.0f},
        {"short buffer", volume, 2, 3.0f, std::nullopt},
        {"audio port", kOutLeft, 4, 3.0f, std::nullopt},
        {"control atom port as float", kControl, 4, 3.0f, std::nullopt},
        {"past the last port", kPortCount, 4, 3.0f, std::nullopt},
        {"huge port", 0xffffffffu, 4, 3.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host;
        auto model = PortPagesModel::make(host.portHost());
        // Taken from the new model, so "unchanged" means still at the default. For the cases on
        // other ports it shows that a stray event does not spill into the volume.
        const float before = treeParameter(*model, "masterVolume")->value();
        model->portEvent(c.port, c.size, 0, &c.value);
        const float after = treeParameter(*model, "masterVolume")->value();
        EXPECT_TRUE(std::isfinite(after));
        EXPECT_FLOAT_EQ(after, c.normalisedAfter.value_or(before));
        // The stored plain value is checked apart from the tree: a NaN kept there could come out
        // later even though the control looks right.
        EXPECT_TRUE(std::isfinite(*model->portValue(volume)));
        EXPECT_TRUE(host.writes.empty());
    }
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    // A null buffer with an otherwise valid port, size and format. There is no value to compare;
    // the model has to come through it without reading the buffer.
    model->portEvent(volume, 4, 0, nullptr);
    model->portEvent(kNotify, 4, 12345, "abcd");  // an atom of a format the UI did not ask for
    EXPECT_FALSE(model->portValue(kNotify));
}

// Both models share one host, and the messages are handed to the first alone. State or observers
// held in common between models would show up in the second one.
TEST(PortPagesModel, MetersTextsAndSoundsFromTheDSPReachThisModelsObserversOnly) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    auto other = PortPagesModel::make(host.portHost());
    ASSERT_TRUE(model->meterLevels()) << "silence until the DSP reports, never the idle sway";
    EXPECT_EQ(model->meterLevels()->mainLeft, 0.0f);
    EXPECT_FALSE(model->layerSoundTitle(1));

    std::vector<std::string> seen, seenByOther;
    // The callbacks go by position: preset name, parameter text, sounds changed, sound problem.
    // The last is left empty, which is allowed for a kind the observer does not want.
    auto handle = model->observeTexts({[&](const std::string& n) { seen.push_back("preset " + n); },
                                       [&](const std::string& t) { seen.push_back("parameter " + t); },
                                       [&] { seen.push_back("sounds"); }, {}});
    auto otherHandle = other->observeTexts({[&](const std::string& n) { seenByOther.push_back(n); },
                                            [&](const std::string& t) { seenByOther.push_back(t); },
                                            [&] { seenByOther.push_back("sounds"); }, {}});
    auto send = [&](const std::vector<uint8_t>& atom) {
        model->portEvent(kNotify, uint32_t(atom.size()), host.urids.atomEventTransfer, atom.data());
    };
    // The levels are left, right, layer 1 and layer 2. The NaN and the -2 are both taken as 0, and
    // the two good levels beside them are still used.
    send(metersMessage(host.urids, {0.5f, 0.25f, std::numeric_limits<float>::quiet_NaN(), -2.0f}));
    send(textMessage(host.urids, int32_t(TextKind::presetLoaded), "Warm Pad"));
    send(textMessage(host.urids, int32_t(TextKind::parameterChanged), "Reverb Mix: 50%"));
    send(textMessage(host.urids, 77, "an unknown kind says nothing"));
    send(soundsMessage(host.urids, {"5: Grand Piano", "", 5, -1, ""}));  // titles as the DSP writes them

    ASSERT_TRUE(model->meterLevels());
    EXPECT_FLOAT_EQ(model->meterLevels()->mainLeft, 0.5f);
    EXPECT_FLOAT_EQ(model->meterLevels()->mainRight, 0.25f);
    EXPECT_EQ(model->meterLevels()->layer1, 0.0f) << "NaN level shown as silence";
    EXPECT_EQ(model->meterLevels()->layer2, 0.0f);
    EXPECT_EQ(model->layerSoundTitle(1), "5: Grand Piano");
    // Layer 2 was reported with an empty title and the id -1, which reads as no sound; layer 3
    // does not exist. Both give no title rather than an empty one.
    EXPECT_FALSE(model->layerSoundTitle(2));
    EXPECT_FALSE(model->layerSoundTitle(3));
    const std::vector<std::string> expected = {"preset Warm Pad", "parameter Reverb Mix: 50%", "sounds"};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(seenByOther.empty());
    EXPECT_EQ(other->meterLevels()->mainLeft, 0.0f);

    // The handle owns the subscription, so dropping it is the way to unsubscribe. An observer that
    // captures locals by reference has to drop it before they go.
    handle.reset();
    send(textMessage(host.urids, int32_t(TextKind::presetLoaded), "After"));
    EXPECT_EQ(seen.size(), expected.size()) << "a dropped handle hears nothing";
}

TEST(PortPagesModel, TheUIsMessagesReachTheControlPort) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    // One call sends two messages, the greeting and then the request for the state, hence three
    // entries for what look like two valid calls.
    model->sayHello();
    model->setSound(2, 17);
    model->setSound(3, 17);  // no such layer
    const std::vector<LV2_URID> expected = {host.urids.hello, host.urids.requestState, host.urids.setSound};
    EXPECT_EQ(host.messages(), expected);
    for (const auto& w : host.writes) EXPECT_EQ(w.port, kControl);
}

TEST(PortPagesModel, PresetsComeFromTheStoreAndLoadAsTheirState) {
    RecordingHost host;
    auto store = std::make_shared<testsupport::MemoryPresetPool>();
    platform::PlistDictionary state;
    state["name"] = platform::PlistValue(std::string("Bright"));
    // The preset is named "Mine" while its state says "Bright", so the checks below can tell which
    // of the two names the model uses: the store's.
    store->add(-1, "Mine", state);
    store->add(2, "Bright", state);
    store->add(3, "Empty", std::nullopt);
    auto model = PortPagesModel::make(host.portHost(), store);
    const std::vector<std::string> names = {"Bright", "Empty", "Mine"};  // factory first
    // Indexes for loadPreset() follow this sorted list and not the order of adding: "Mine" went in
    // first, yet it is index 2.
    EXPECT_EQ(model->presetNames(), names);
    EXPECT_FALSE(model->currentPresetIndex());
    std::vector<std::string> loaded;
    auto handle = model->observeTexts({[&](const std::string& n) { loaded.push_back(n); }, {}, {}, {}});

    EXPECT_FALSE(model->loadPreset(1)) << "a preset without a state";
    EXPECT_FALSE(model->loadPreset(9));
    // Both refusals, the preset without a state and the index past the end, come before anything
    // is sent, so the DSP keeps the sound it has.
    EXPECT_TRUE(host.writes.empty());
    ASSERT_TRUE(model->loadPreset(2));
    EXPECT_EQ(model->currentPresetIndex(), 2u);
    EXPECT_EQ(model->currentPresetName(), "Mine");
    // The observer is told by the load itself; the DSP has sent no answer in this test.
    EXPECT_EQ(loaded, std::vector<std::string>{"Mine"});
    ASSERT_EQ(host.messages(), std::vector<LV2_URID>{host.urids.applyState});
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(host.writes[0].bytes.data());
    const LV2_Atom* body = nullptr;
    lv2_atom_object_get(object, host.urids.stateBody, &body, 0);
    ASSERT_TRUE(body);
    // The body is read as a C string, so this relies on the message ending its text with a null.
    const auto text = std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(body)));
    const auto read = platform::PropertyListSerialization::propertyList(text.data(), text.size());
    ASSERT_TRUE(read.get<platform::PlistDictionary>());
    // Compared after parsing, so the text may be laid out in another way as long as the dictionary
    // is the same.
    EXPECT_EQ(*read.get<platform::PlistDictionary>(), state);

    auto none = PortPagesModel::make(host.portHost());
    EXPECT_TRUE(none->presetNames().empty());
    EXPECT_FALSE(none->loadPreset(0));
}

}  // namespace

namespace {

using namespace oxal::lv2;
using testsupport::ui::RecordingHost;

TEST(PortPagesModel, PresetStateCallsGoThroughTheDSPsState) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    EXPECT_FALSE(model->isStandalone());
    EXPECT_EQ(model->currentStatePreset(), nullptr) << "no state before the DSP answered";
    EXPECT_TRUE(model->outputSamples().empty());

    platform::PlistDictionary state;
    state["name"] = platform::PlistValue(std::string("From The DSP"));
    const auto data = platform::PropertyListSerialization::data(platform::PlistValue(state));
    const std::string text(data.begin(), data.end());
    const auto answer = host.stateAnswer(text);
    model->portEvent(kNotify, uint32_t(answer.size()), host.urids.atomEventTransfer, answer.data());
    // The answer's text is kept as it came, and currentStatePreset() makes a preset out of it.
    EXPECT_EQ(model->lastState(), text);
    auto preset = model->currentStatePreset();
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->dictionary(), state);
    const auto garbage = host.stateAnswer("not a property list");
    model->portEvent(kNotify, uint32_t(garbage.size()), host.urids.atomEventTransfer, garbage.data());
    // The earlier good state is not used as a fallback: the newest answer counts, even if it
    // cannot be read.
    EXPECT_EQ(model->currentStatePreset(), nullptr) << "an unreadable state gives none";

    auto store = std::make_shared<testsupport::MemoryPresetPool>();
    state[tessaly::TY5_AUv3_Conductor_Base::stateExtendedEntryID] =
        platform::PlistValue(platform::PlistDictionary{{"presetDescription", platform::PlistValue(std::string("Bright keys"))}});
    store->add(4, "Stored", state);
    // A store may be set on a living model, and its presets are listed at once.
    model->setPresetStore(store);
    EXPECT_EQ(model->presetNames(), std::vector<std::string>{"Stored"});
    EXPECT_FALSE(model->loadStorePreset(nullptr));
    ASSERT_TRUE(model->loadStorePreset(store->list[0]));
    EXPECT_EQ(model->loadedPreset(), store->list[0]);
    EXPECT_EQ(model->currentPresetIndex(), 0u);
    // Taken from the preset's own state, since the DSP has not answered yet. Waiting for it would
    // leave the old description on show.
    EXPECT_EQ(model->presetDescription(), "Bright keys") << "the browser shows it as the load returns";
    EXPECT_EQ(host.messages(), std::vector<LV2_URID>{host.urids.applyState});
    // The DSP is asked for its state again shortly after.
    ASSERT_TRUE(pumpUntil([&] { return host.messages().size() == 2; }));
    EXPECT_EQ(host.messages().back(), host.urids.requestState);

    model->setPresetDescription("A warm pad");
    EXPECT_EQ(model->presetDescription(), "A warm pad");
}

// The description goes to the DSP (whose state the host saves) and comes back with its state.
TEST(PortPagesModel, TheDescriptionTravelsToTheDSPAndBackWithItsState) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    model->setPresetDescription("Soft strings");
    ASSERT_EQ(host.messages(), std::vector<LV2_URID>{host.urids.setDescription});
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(host.writes[0].bytes.data());
    const LV2_Atom* body = nullptr;
    lv2_atom_object_get(object, host.urids.textBody, &body, 0);
    // The type is checked with the pointer, as the next comparison reads the body as text.
    ASSERT_TRUE(body && body->type == host.urids.atomString);
    EXPECT_STREQ(static_cast<const char*>(LV2_ATOM_BODY_CONST(body)), "Soft strings");

    auto answer = [&](const platform::PlistDictionary& state) {
        const auto data = platform::PropertyListSerialization::data(platform::PlistValue(state));
        const auto bytes = host.stateAnswer(std::string(data.begin(), data.end()));
        model->portEvent(kNotify, uint32_t(bytes.size()), host.urids.atomEventTransfer, bytes.data());
    };
    // The description sits one level down, in a dictionary of its own inside the state, and not
    // beside the preset's other entries.
    platform::PlistDictionary extended;
    extended["presetDescription"] = platform::PlistValue(std::string("Restored by the host"));
    platform::PlistDictionary state;
    state["stateDictionaryExtended"] = platform::PlistValue(extended);
    answer(state);
    EXPECT_EQ(model->presetDescription(), "Restored by the host");
    // An empty dictionary is still a readable state, so this tests a missing description and not a
    // failed parse.
    answer(platform::PlistDictionary{});
    EXPECT_EQ(model->presetDescription(), "Restored by the host") << "a state without one keeps what is shown";
}

TEST(PortPagesModel, WaveformsFromTheDSPFeedThePlot) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    auto send = [&](const std::vector<uint8_t>& atom, uint32_t size) {
        model->portEvent(kNotify, size, host.urids.atomEventTransfer, atom.data());
    };
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.25f};
    const auto whole = waveformMessage(host.urids, samples);
    send(whole, uint32_t(whole.size()));
    EXPECT_EQ(model->outputSamples(), samples);
    // Four bytes fewer is one float missing. The buffer itself is still whole; the size given is
    // the sole sign of the cut, so the model has to go by it.
    send(whole, uint32_t(whole.size() - 4));
    auto garbage = waveformMessage(host.urids, {1.0f, 1.0f});
    // The vector starts 24 bytes in: 16 for the object header, then 8 for the key and context of
    // its first property. Int and float are both four bytes wide, so the sizes still agree and
    // just the type check can refuse this one.
    reinterpret_cast<LV2_Atom_Vector*>(garbage.data() + sizeof(LV2_Atom_Object) + 8)->body.child_type = host.urids.atomInt;
    send(garbage, uint32_t(garbage.size()));
    EXPECT_EQ(model->outputSamples(), samples) << "a cut or mistyped waveform changes nothing";
}

TEST(PortPagesModel, LayerSoundsFollowTheDSPAndPicksAreChecked) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    const auto sounds = soundsMessage(host.urids, {"1: Sine Keys", "2: Saw Pad", 1, 2, ""});
    model->portEvent(kNotify, uint32_t(sounds.size()), host.urids.atomEventTransfer, sounds.data());
    EXPECT_EQ(model->layerSoundID(1), 1);
    EXPECT_EQ(model->layerSoundID(2), 2);
    // Layers are counted from 1, so 0 is no layer and has no sound.
    EXPECT_FALSE(model->layerSoundID(0));
    // Ids outside the sound table, or layers that do not exist, send nothing.
    EXPECT_FALSE(model->setLayerSound(1, 987654));
    EXPECT_FALSE(model->setLayerSound(3, 1));
    // 1 << 40 does not fit in 32 bits and would become 0 if narrowed, so the id has to be checked
    // at its full width.
    EXPECT_FALSE(model->setLayerSound(1, int64_t(1) << 40));
    EXPECT_TRUE(host.messages().empty());
}

}  // namespace

// The problem is kept as state and told as an event: repeating it leaves one entry in the list and
// makes no second call.
TEST(PortPagesModel, ASoundProblemFromTheDSPIsKeptAndToldOnce) {
    RecordingHost host;
    auto model = PortPagesModel::make(host.portHost());
    std::vector<std::string> told;
    // Just the fourth callback is set. The messages below also change the sounds, so an empty
    // callback has to be passed over when its event comes.
    auto handle = model->observeTexts({{}, {}, {}, [&](const std::string& p) { told.push_back(p); }});
    auto send = [&](const SoundsMessage& s) {
        const auto atom = soundsMessage(host.urids, s);
        model->portEvent(kNotify, uint32_t(atom.size()), host.urids.atomEventTransfer, atom.data());
    };
    const std::string problem = "sound 5 (Grand Piano) of layer 1 did not load: its SFZ file has no regions";
    send({"5: Grand Piano", "", 5, -1, problem});
    send({"5: Grand Piano", "", 5, -1, problem});  // the same again (the UI said hello twice)
    EXPECT_EQ(told, std::vector<std::string>{problem});
    EXPECT_EQ(model->soundProblems(), std::vector<std::string>{problem});
    // A report without a problem clears the list. The observer is not called for that, so a view
    // that shows the problem has to ask soundProblems() to learn that it is gone.
    send({"3: Saw Pad", "", 3, -1, ""});
    EXPECT_TRUE(model->soundProblems().empty());
    EXPECT_EQ(told.size(), 1u);
}
