/*
 * Exercises the parameter tree and the C-style calls that reach the same parameters through a
 * unit. Most tests build the two-parameter tree from one helper, then write through one route and
 * read back through another: address, key path, callback, observer, raw call or saved state.
 * Callbacks and observers write into locals captured by reference, so the checks right after a
 * write rely on delivery happening before setValue returns. The raw calls need a unit that has
 * already been given its tree, because parameter ids there are the tree's addresses.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/units/AudioUnit.h"
#include "platform/units/RawAPI.h"
#include "platform/units/Status.h"

using namespace platform;

namespace {
// Handed to both parameters at creation, so that the flags() check shows the given value coming
// back unchanged.
constexpr AudioUnitParameterOptions kDefaultFlags = 0xC2000000;

// Hands the two parameters back through a and b and returns the tree that holds them. The first
// sits at the root under address 7, the second inside a group under address 3, so tree order and
// address order differ and a test can tell which of them a result follows.
std::shared_ptr<AUParameterTree> twoParameterTree(std::shared_ptr<AUParameter>& a, std::shared_ptr<AUParameter>& b) {
    a = AUParameterTree::createParameter("cutoff", "Cutoff", 7, 20, 20000, kAudioUnitParameterUnit_Hertz, {}, kDefaultFlags);
    b = AUParameterTree::createParameter("resonance", "Resonance", 3, 0, 1, kAudioUnitParameterUnit_Generic, {}, kDefaultFlags);
    auto group = AUParameterTree::createGroup("filter", "Filter", {b});
    return AUParameterTree::createTree({a, group});
}
}  // namespace

TEST(ParameterTree, LooksUpByAddressIdentifierAndKeyPathInOrder) {
    std::shared_ptr<AUParameter> a, b;
    auto tree = twoParameterTree(a, b);
    EXPECT_EQ(tree->parameter(AUParameterAddress(7)), a);
    EXPECT_EQ(tree->parameter(AUParameterAddress(3)), b);
    // An address that no parameter has gives null rather than an error.
    EXPECT_EQ(tree->parameter(AUParameterAddress(99)), nullptr);
    EXPECT_EQ(tree->parameter("cutoff"), a);
    EXPECT_EQ(tree->parameter("filter.resonance"), b);
    // A nested parameter is found by its full key path only; its bare identifier is not searched
    // for inside groups.
    EXPECT_EQ(tree->parameter("resonance"), nullptr);
    EXPECT_EQ(tree->parameter("filter"), nullptr);  // a group is not a parameter
    EXPECT_EQ(b->keyPath(), "filter.resonance");
    // The order is that of the tree, root parameter first and then the group's content: addresses
    // 7, 3. Sorting by address would give 3, 7.
    auto all = tree->allParameters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], b);
    EXPECT_EQ(a->flags(), kDefaultFlags);
    // A parameter belongs to one tree only.
    EXPECT_EQ(AUParameterTree::createTree({a}), nullptr);
}

TEST(ParameterTree, ValueGoesThroughImplementorCallbacksSynchronously) {
    std::shared_ptr<AUParameter> a, b;
    auto tree = twoParameterTree(a, b);
    std::thread::id observerThread;
    float stored = 0;
    tree->implementorValueObserver = [&](AUParameter* p, AUValue v) {
        observerThread = std::this_thread::get_id();
        // Doubling on the way in makes the stored value differ from the written one: 50000 becomes
        // 100000, so a read that gives 100000 must have come from the provider and not from a copy
        // kept by the parameter.
        if (p->address() == 7) stored = v * 2;
    };
    // The second parameter is never written in this test, so reading -1 from it shows that the
    // provider is asked for it too.
    tree->implementorValueProvider = [&](AUParameter* p) { return p->address() == 7 ? stored : -1.0f; };
    a->setValue(50000);  // no clamping in the parameter itself
    EXPECT_EQ(observerThread, std::this_thread::get_id());
    EXPECT_FLOAT_EQ(stored, 100000);
    EXPECT_FLOAT_EQ(a->value(), 100000);
    EXPECT_FLOAT_EQ(b->value(), -1.0f);
    // The value pointer can be null, and stringFromValue passes that through, so the callback has
    // to test it before reading.
    tree->implementorStringFromValueCallback = [](AUParameter*, const AUValue* v) {
        if (!v) return std::string("Invalid");
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", double(*v));
        return std::string(text);
    };
    AUValue half = 0.5f;
    EXPECT_EQ(a->stringFromValue(&half), "0.500");
    EXPECT_EQ(a->stringFromValue(nullptr), "Invalid");
}

TEST(ParameterTree, ObserversAutomationEventsAndTokens) {
    std::shared_ptr<AUParameter> a, b;
    auto tree = twoParameterTree(a, b);
    std::vector<std::pair<AUParameterAddress, AUValue>> values;
    std::vector<AUParameterAutomationEvent> automation;
    auto valueToken = tree->tokenByAddingParameterObserver([&](AUParameterAddress addr, AUValue v) { values.emplace_back(addr, v); });
    // Events come as a count and a pointer. The range is copied into the vector, so the later
    // checks do not depend on what the pointer refers to after the call.
    auto autoToken = tree->tokenByAddingParameterAutomationObserver([&](size_t n, const AUParameterAutomationEvent* e) {
        automation.insert(automation.end(), e, e + n);
    });
    b->setValue(0.25f);
    a->setValue(0.5f, 0, 42, AUParameterAutomationEventType::touch);
    a->setValue(0.6f, valueToken, 43, AUParameterAutomationEventType::value);  // its own writes skip the originator
    // One of the three writes reaches the value observer, the one to address 3. The touch event is
    // left to the automation observer, and the last write names valueToken as its originator.
    // Automation sees all three, so index 1 is the touch event.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, 3u);
    ASSERT_EQ(automation.size(), 3u);
    EXPECT_EQ(automation[1].eventType, AUParameterAutomationEventType::touch);
    EXPECT_EQ(automation[1].hostTime, 42u);
    EXPECT_EQ(automation[1].address, 7u);
    tree->removeParameterObserver(valueToken);
    tree->removeParameterObserver(autoToken);
    tree->removeParameterObserver(12345);  // unknown tokens are harmless
    // Written after both removals: the counts below stay at 1 and 3.
    b->setValue(0.75f);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(automation.size(), 3u);
}

namespace {
struct ListenerLog {
    int calls = 0;
    AudioUnitPropertyID last = 0;
};
// The ref is the pointer given at registration and is cast back without a check, so it must be a
// ListenerLog that lives as long as the registration.
void listenerProc(void* ref, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
    auto* log = static_cast<ListenerLog*>(ref);
    ++log->calls;
    log->last = id;
}
}  // namespace

TEST(RawCalls, ParametersPropertiesAndListeners) {
    AUAudioUnit unit({kAudioUnitType_Effect, 1, 1, 0, 0});
    std::shared_ptr<AUParameter> a, b;
    // Needed before the raw calls: ids 3 and 7 exist only through this tree.
    unit.setParameterTree(twoParameterTree(a, b));
    EXPECT_EQ(AudioUnitSetParameter(&unit, 3, kAudioUnitScope_Global, 0, 0.4f, 0), noErr);
    AUValue v = 0;
    EXPECT_EQ(AudioUnitGetParameter(&unit, 3, kAudioUnitScope_Global, 0, &v), noErr);
    EXPECT_FLOAT_EQ(v, 0.4f);
    // An unknown id and a wrong scope are told apart by their error codes.
    EXPECT_EQ(AudioUnitSetParameter(&unit, 99, kAudioUnitScope_Global, 0, 1, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitSetParameter(&unit, 3, kAudioUnitScope_Input, 0, 1, 0), kAudioUnitErr_InvalidScope);

    uint32_t size = 0;
    bool writable = false;
    EXPECT_EQ(AudioUnitGetPropertyInfo(&unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &size, &writable), noErr);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(writable);
    EXPECT_EQ(AudioUnitGetPropertyInfo(&unit, 9999, 0, 0, &size, &writable), kAudioUnitErr_InvalidProperty);
    ListenerLog log;
    EXPECT_EQ(AudioUnitAddPropertyListener(&unit, kAudioUnitProperty_MaximumFramesPerSlice, listenerProc, &log), noErr);
    uint32_t frames = 512;
    EXPECT_EQ(AudioUnitSetProperty(&unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, 2),
              kAudioUnitErr_InvalidPropertyValue);  // wrong size is refused, never over-read
    EXPECT_EQ(AudioUnitSetProperty(&unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &frames, 4), noErr);
    EXPECT_EQ(unit.maximumFramesToRender(), 512u);
    // Two sets were made but only the accepted one notifies; the refused two-byte set left the
    // count alone.
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.last, kAudioUnitProperty_MaximumFramesPerSlice);
    uint32_t readBack = 0;
    // The size goes in as the room available in the buffer. Two bytes cannot hold the four-byte
    // value, so the read is refused, and the size is set again before the next try.
    uint32_t readSize = 2;
    EXPECT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &readBack, &readSize),
              kAudioUnitErr_InvalidPropertyValue);
    readSize = 4;
    EXPECT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &readBack, &readSize), noErr);
    EXPECT_EQ(readBack, 512u);
    EXPECT_EQ(AudioUnitRemovePropertyListenerWithUserData(&unit, kAudioUnitProperty_MaximumFramesPerSlice, listenerProc, &log), noErr);
    // The first removal took the registration away, so the same procedure and user data no longer
    // match anything.
    EXPECT_NE(AudioUnitRemovePropertyListenerWithUserData(&unit, kAudioUnitProperty_MaximumFramesPerSlice, listenerProc, &log), noErr);
    EXPECT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &readBack, &readSize),
              kAudioUnitErr_InvalidElement);  // no buses on a bare unit
}

TEST(FullState, RoundTripsParameterValues) {
    AUAudioUnit unit({kAudioUnitType_Effect, 1, 1, 0, 0});
    std::shared_ptr<AUParameter> a, b;
    unit.setParameterTree(twoParameterTree(a, b));
    b->setValue(0.3f);
    auto state = unit.fullState();
    ASSERT_TRUE(state);
    // Changed after the state was taken: getting 0.3 back shows that the state is a snapshot and
    // not a view of the live parameter.
    b->setValue(0.9f);
    unit.setFullState(state);
    EXPECT_FLOAT_EQ(b->value(), 0.3f);
}
