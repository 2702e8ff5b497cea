/*
 * Checks the thin typed layer over the C-style audio unit calls: component descriptions, parameter
 * lookup, status codes turned into Errors, typed property access and property listeners.
 * MappedUnit stands in for units whose properties don't fit one simple value, and its counters
 * show whether a call reached the unit; plainUnit is used where the base class behaviour is
 * enough. The property helpers must refuse a size mismatch before the unit touches memory. The
 * listener tests follow the heap cell handed to the unit as a raw pointer, which has to live as
 * long as the unit may call it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/AudioUnitHelpers.h"
#include "engine/Settings.h"
#include "platform/foundation/OSLog.h"
#include "platform/units/RawAPI.h"

using namespace tessaly;
using platform::AudioComponentDescription;
using platform::AUAudioUnit;
using platform::Error;
using platform::fourCharCode;

namespace {

// A unit with a variable-size property (a channel map of Int32s) and one that claims four bytes
// but writes only two; the guard bytes around the storage catch any overflow.
class MappedUnit : public AUAudioUnit {
public:
    // Answered by the two getters below. It reports success while delivering too little, so a
    // caller that looks at the status alone would be misled.
    static constexpr platform::AudioUnitPropertyID kShortProperty = 64000;
    MappedUnit() : AUAudioUnit({platform::kAudioUnitType_Effect, fourCharCode("map "), fourCharCode("Test"), 0, 0}) {}

    platform::OSStatus getPropertyInfo(platform::AudioUnitPropertyID id, platform::AudioUnitScope scope,
                                       platform::AudioUnitElement element, uint32_t* dataSize, bool* writable) override {
        if (id == platform::kAudioOutputUnitProperty_ChannelMap) {
            // Taken from the map itself: four Int32s make 16 bytes. This is the number that the
            // typed helpers compare with the size of the value type.
            if (dataSize) *dataSize = uint32_t(map.size() * sizeof(int32_t));
            if (writable) *writable = true;
            return platform::noErr;
        }
        if (id == kShortProperty) {
            if (dataSize) *dataSize = 4;
            if (writable) *writable = false;
            return platform::noErr;
        }
        return AUAudioUnit::getPropertyInfo(id, scope, element, dataSize, writable);
    }
    platform::OSStatus getProperty(platform::AudioUnitPropertyID id, platform::AudioUnitScope scope,
                                   platform::AudioUnitElement element, void* data, uint32_t* dataSize) override {
        if (id == platform::kAudioOutputUnitProperty_ChannelMap) {
            // Counted before the copy, so the test can prove that a refused read didn't get as far
            // as the unit.
            ++mapReads;
            // Trusts the caller's size, as a platform unit does.
            std::memcpy(data, map.data(), *dataSize);
            return platform::noErr;
        }
        if (id == kShortProperty) {
            // Writes two of the four announced bytes and then lowers the size to 2 while still
            // returning noErr. The returned size is the one sign that the value is incomplete.
            std::memset(data, 0xAB, 2);
            *dataSize = 2;
            return platform::noErr;
        }
        return AUAudioUnit::getProperty(id, scope, element, data, dataSize);
    }
    platform::OSStatus setProperty(platform::AudioUnitPropertyID id, platform::AudioUnitScope scope,
                                   platform::AudioUnitElement element, const void* data, uint32_t dataSize) override {
        if (id == platform::kAudioOutputUnitProperty_ChannelMap) {
            ++mapWrites;
            // Copies no more than the map holds, so a longer write can't run past its end.
            std::memcpy(map.data(), data, std::min<size_t>(dataSize, map.size() * sizeof(int32_t)));
            return platform::noErr;
        }
        return AUAudioUnit::setProperty(id, scope, element, data, dataSize);
    }

    // The starting order is compared after the typed read and reversed by the typed write.
    std::vector<int32_t> map{0, 1, 2, 3};
    int mapReads = 0;
    int mapWrites = 0;
};

// A unit with just the base class properties, for tests that need no special sizes. The caller
// must keep the pointer while it uses the raw handle taken from it.
std::shared_ptr<AUAudioUnit> plainUnit() {
    return std::make_shared<AUAudioUnit>(
        AudioComponentDescription{platform::kAudioUnitType_Effect, fourCharCode("plai"), fourCharCode("Test"), 0, 0});
}

// Runs `fn` and returns the Error it throws, so a test can look at domain, code and user info. If
// nothing is thrown, it records a failure and returns an empty Error, so the caller's checks run
// on. Exceptions of other types pass through.
template <typename Fn>
Error errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST(ComponentDescriptions, TableOfConstructors) {
    // Four ASCII characters are packed with the first in the highest byte, so "abcd" is
    // 0x61626364. The last row of the table gives plain numbers, which keeps it independent of
    // fourCharCode.
    const uint32_t TsLy = fourCharCode("TsLy");
    // The rows differ in the type code, and a subtype may be given as a number or as text.
    // appleEffect stands out: it has its own manufacturer code and a 0 where the others have 2.
    struct Case {
        const char* label;
        AudioComponentDescription made;
        AudioComponentDescription expected;
    } cases[] = {
        {"type/subType", componentDescription(fourCharCode("aufc"), 7), {fourCharCode("aufc"), 7, TsLy, 2, 0}},
        {"appleEffect dist", appleEffect(fourCharCode("dist")), {fourCharCode("aufx"), fourCharCode("dist"), fourCharCode("appl"), 0, 0}},
        {"effect code", effect(0x12345678u), {fourCharCode("aumf"), 0x12345678u, TsLy, 2, 0}},
        {"effect text", effect("fltr"), {fourCharCode("aumf"), fourCharCode("fltr"), TsLy, 2, 0}},
        {"mixer", mixer("mixr"), {fourCharCode("aumx"), fourCharCode("mixr"), TsLy, 2, 0}},
        {"generator", generator("osc "), {fourCharCode("augn"), fourCharCode("osc "), TsLy, 2, 0}},
        {"instrument abcd", instrument("abcd"), {fourCharCode("aumu"), 0x61626364u, 0x54734C79u, 2, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.made, c.expected) << c.label << ": " << c.made.description();
    }
    EXPECT_EQ(kTessalyManufacturer, 0x54734C79u);
}

TEST(ParameterLookup, ByKeyGivesTheParameterOrNothing) {
    using platform::AUParameterTree;
    auto cutoff = AUParameterTree::createParameter("cutoff", "Cutoff", 1, 20, 20000, platform::kAudioUnitParameterUnit_Hertz);
    auto depth = AUParameterTree::createParameter("depth", "Depth", 2, 0, 1, platform::kAudioUnitParameterUnit_Generic);
    // The group puts `depth` one level down, so it is found by the path "lfo.depth".
    auto group = AUParameterTree::createGroup("lfo", "LFO", {depth});
    auto tree = AUParameterTree::createTree({cutoff, group});
    ASSERT_TRUE(tree);
    EXPECT_EQ(subscript(*tree, "cutoff"), cutoff);
    // Takes the shared pointer where the line above takes the tree itself. Both forms must find
    // the same parameter objects.
    EXPECT_EQ(subscript(tree, "lfo.depth"), depth);
    EXPECT_EQ(subscript(*tree, "lfo"), nullptr);       // a group is not a parameter
    EXPECT_EQ(subscript(*tree, "missing"), nullptr);
    EXPECT_EQ(subscript(*tree, ""), nullptr);
    // A null tree acts like a tree without the key, so callers can look up a parameter without
    // checking the tree first.
    EXPECT_EQ(subscript(std::shared_ptr<AUParameterTree>{}, "cutoff"), nullptr);
}

TEST(Check, NonZeroStatusBecomesAnOSStatusErrorWithoutUserInfo) {
    EXPECT_NO_THROW(check(platform::noErr));
    // The plain 1 is there because the named codes are negative: a status other than zero is an
    // error whatever its sign.
    for (platform::OSStatus status : {platform::kAudio_ParamError, platform::kAudioUnitErr_InvalidProperty, 1}) {
        Error e = errorOf([&] { check(status); });
        EXPECT_EQ(e.domain(), platform::NSOSStatusErrorDomain);
        EXPECT_EQ(e.code(), status);
        EXPECT_TRUE(e.userInfo().empty());
    }
}

TEST(TypedProperties, ValuesRoundTripThroughTheRawCalls) {
    auto unit = plainUnit();
    auto info = getPropertyInfo(unit->audioUnit(), platform::kAudioUnitProperty_MaximumFramesPerSlice);
    EXPECT_EQ(info.dataSize, sizeof(uint32_t));
    EXPECT_TRUE(info.writable);
    // Latency can be read but not written, which the test of refusals relies on.
    EXPECT_FALSE(getPropertyInfo(unit->audioUnit(), platform::kAudioUnitProperty_Latency).writable);

    // setValue takes the value before the property ID, while setProperty further down takes the
    // ID, the size and then the value.
    setValue<uint32_t>(unit->audioUnit(), 1024, platform::kAudioUnitProperty_MaximumFramesPerSlice);
    // Read back through the unit's own accessor first. If the helpers for writing and reading
    // shared a mistake, comparing them with each other would hide it.
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);
    EXPECT_EQ(getValue<uint32_t>(unit->audioUnit(), platform::kAudioUnitProperty_MaximumFramesPerSlice), 1024u);
    setProperty<uint32_t>(unit->audioUnit(), platform::kAudioUnitProperty_BypassEffect, 4, 1);
    EXPECT_TRUE(unit->shouldBypassEffect());
    EXPECT_EQ(getProperty<uint32_t>(unit->audioUnit(), platform::kAudioUnitProperty_BypassEffect, 4), 1u);
    // A double, so the helper is also tried with a value of eight bytes rather than four.
    EXPECT_EQ(getValue<double>(unit->audioUnit(), platform::kAudioUnitProperty_TailTime), 0.0);
}

TEST(TypedProperties, RefusalsByTheUnitAreOSStatusErrors) {
    auto unit = plainUnit();
    // A raw handle that belongs to the unit, so `unit` must stay in scope while the cases run.
    auto* handle = unit->audioUnit();
    // Each case expects the precise status, because the helpers pass the unit's code on and don't
    // replace it with a general one. The null handle also ends as an Error rather than a crash.
    struct Case {
        const char* label;
        std::function<void()> call;
        platform::OSStatus status;
    } cases[] = {
        {"unknown info", [&] { getPropertyInfo(handle, 999); }, platform::kAudioUnitErr_InvalidProperty},
        {"unknown get", [&] { getValue<uint32_t>(handle, 999); }, platform::kAudioUnitErr_InvalidProperty},
        {"get unchecked size", [&] { getProperty<uint32_t>(handle, 999, 4); }, platform::kAudioUnitErr_InvalidProperty},
        {"not writable", [&] { setValue<double>(handle, 1.0, platform::kAudioUnitProperty_Latency); },
         platform::kAudioUnitErr_PropertyNotWritable},
        {"no unit", [&] { getPropertyInfo(nullptr, platform::kAudioUnitProperty_Latency); }, platform::kAudio_ParamError},
    };
    for (const auto& c : cases) {
        Error e = errorOf(c.call);
        EXPECT_EQ(e.domain(), platform::NSOSStatusErrorDomain) << c.label;
        EXPECT_EQ(e.code(), c.status) << c.label;
        EXPECT_TRUE(e.userInfo().empty()) << c.label;
    }
}

TEST(TypedProperties, SizesOtherThanTheValueTypeAreRefused) {
    MappedUnit unit;
    auto* handle = unit.audioUnit();
    // The map is 16 bytes: reading it as one Int32 would overflow the storage, writing one Int32
    // with the reported size would over-read the value.
    Error readError = errorOf([&] { getValue<int32_t>(handle, platform::kAudioOutputUnitProperty_ChannelMap); });
    EXPECT_EQ(readError.domain(), platform::NSOSStatusErrorDomain);
    // The unit itself would have answered with noErr, so this code comes from the size check in
    // the helper.
    EXPECT_EQ(readError.code(), platform::kAudio_ParamError);
    Error writeError = errorOf([&] { setValue<int32_t>(handle, 7, platform::kAudioOutputUnitProperty_ChannelMap); });
    EXPECT_EQ(writeError.code(), platform::kAudio_ParamError);
    // With an explicit size, that size must equal the size of the value type: 8 against 4 here, 4
    // against 8 in the next line, and 2 against 4 for the write.
    EXPECT_THROW(getProperty<uint32_t>(handle, platform::kAudioUnitProperty_MaximumFramesPerSlice, 8), Error);
    EXPECT_THROW(getProperty<uint64_t>(handle, platform::kAudioUnitProperty_MaximumFramesPerSlice, 4), Error);
    EXPECT_THROW(setProperty<uint32_t>(handle, platform::kAudioUnitProperty_MaximumFramesPerSlice, 2, 64), Error);
    // Both counters are still 0, so the map was refused on its reported size alone and no memory
    // was copied.
    EXPECT_EQ(unit.mapReads, 0);
    EXPECT_EQ(unit.mapWrites, 0);
    // The refused write of 64 left the maximum as it was, with no partial change.
    EXPECT_EQ(unit.maximumFramesToRender(), 4096u);
    // A unit that fills fewer bytes than the value needs gives no half-read value.
    EXPECT_THROW(getValue<uint32_t>(handle, MappedUnit::kShortProperty), Error);
    // A value type that matches the whole property is fine.
    using Map = std::array<int32_t, 4>;
    // Four Int32s are exactly the 16 bytes reported, so the whole map moves as one value.
    EXPECT_EQ(getValue<Map>(handle, platform::kAudioOutputUnitProperty_ChannelMap), (Map{0, 1, 2, 3}));
    setValue<Map>(handle, Map{3, 2, 1, 0}, platform::kAudioOutputUnitProperty_ChannelMap);
    EXPECT_EQ(unit.map, (std::vector<int32_t>{3, 2, 1, 0}));
}

TEST(PropertyListeners, CalledOnChangeUntilRemoved) {
    auto unit = plainUnit();
    auto* handle = unit->audioUnit();
    std::vector<std::pair<platform::AudioUnit, platform::AudioUnitPropertyID>> calls;
    AudioUnitPropertyListener listener([&](platform::AudioUnit u, platform::AudioUnitPropertyID id) { calls.emplace_back(u, id); });
    // The unit takes a C function and an opaque pointer. `proc` is that function, and `procInput`
    // points to the cell that holds the closure.
    EXPECT_NE(listener.proc, nullptr);
    EXPECT_NE(listener.procInput, nullptr);
    add(handle, listener, platform::kAudioUnitProperty_BypassEffect);

    // The unit is really changed here, so the empty list shows that a listener is tied to one
    // property and not to the unit as a whole.
    setValue<uint32_t>(handle, 512, platform::kAudioUnitProperty_MaximumFramesPerSlice);  // not listened to
    EXPECT_TRUE(calls.empty());
    setValue<uint32_t>(handle, 1, platform::kAudioUnitProperty_BypassEffect);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, handle);
    EXPECT_EQ(calls[0].second, platform::kAudioUnitProperty_BypassEffect);

    // A copy is the same listener: removing through it stops the calls.
    AudioUnitPropertyListener copy = listener;
    // A registration is identified by proc and procInput together, so the copy has to share the
    // cell to be able to remove it.
    EXPECT_EQ(copy.procInput, listener.procInput);
    platform::CapturingLogSink sink;
    remove(handle, copy, platform::kAudioUnitProperty_BypassEffect);
    // remove reports trouble in the log instead of throwing, so an empty log is the sign that it
    // worked.
    EXPECT_TRUE(sink.records().empty());
    // Switches the bypass back, a change that would add a second call if the listener were still
    // in place.
    setValue<uint32_t>(handle, 0, platform::kAudioUnitProperty_BypassEffect);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(PropertyListeners, CellLivesWhileAddedOrCopiedAndIsFreedAfterRemoval) {
    auto unit = plainUnit();
    auto* handle = unit->audioUnit();
    auto alive = std::make_shared<int>(0);
    // The closure holds a copy of `alive`. Once the test drops its own, this weak pointer expires
    // exactly when the closure is destroyed.
    std::weak_ptr<int> watch = alive;
    void* cell = nullptr;
    platform::AudioUnitPropertyListenerProc proc = nullptr;
    {
        AudioUnitPropertyListener listener([alive](platform::AudioUnit, platform::AudioUnitPropertyID) { ++*alive; });
        // Both raw values are saved before the listener goes out of scope, because they are what
        // identifies the registration later.
        cell = listener.procInput;
        proc = listener.proc;
        add(handle, listener, platform::kAudioUnitProperty_BypassEffect);
    }
    alive.reset();
    // Every copy is gone, but the unit still calls it: the cell must still be there.
    ASSERT_FALSE(watch.expired());
    setValue<uint32_t>(handle, 1, platform::kAudioUnitProperty_BypassEffect);
    // The closure ran once, after the last listener object had gone, so the registration itself
    // must own a share of the cell.
    EXPECT_EQ(*watch.lock(), 1);

    // Removing with the same proc and cell (as the platform identifies it) frees it.
    AudioUnitPropertyListener other([](platform::AudioUnit, platform::AudioUnitPropertyID) {});
    other.proc = proc;
    other.procInput = cell;
    // `other` took no part in the add. Removal works from the pair it now carries, and with no
    // copies left this gives up the last share.
    remove(handle, other, platform::kAudioUnitProperty_BypassEffect);
    EXPECT_TRUE(watch.expired());

    // While a copy is left, removal keeps the cell.
    auto kept = std::make_shared<int>(0);
    std::weak_ptr<int> watchKept = kept;
    AudioUnitPropertyListener listener([kept](platform::AudioUnit, platform::AudioUnitPropertyID) {});
    // Now the closure holds the one remaining reference, so the weak pointer tells whether the
    // cell is still there.
    kept.reset();
    add(handle, listener, platform::kAudioUnitProperty_BypassEffect);
    remove(handle, listener, platform::kAudioUnitProperty_BypassEffect);
    // `listener` is in scope and still owns its cell. Removal gives up the registration's share
    // and no more, so the same listener can be added again.
    EXPECT_FALSE(watchKept.expired());
}

TEST(PropertyListeners, FailuresAreLoggedAddThrowsRemoveReturns) {
    auto unit = plainUnit();
    platform::CapturingLogSink sink;
    AudioUnitPropertyListener listener([](platform::AudioUnit, platform::AudioUnitPropertyID) {});

    // This listener was not added, so the unit reports a failure. remove logs it and returns,
    // which lets clean-up code call it without a handler.
    EXPECT_NO_THROW(remove(unit->audioUnit(), listener, platform::kAudioUnitProperty_BypassEffect));
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_NE(sink.records()[0].message.find("Error Removing Property Listener"), std::string::npos);
    EXPECT_EQ(sink.records()[0].category, "general");
    EXPECT_EQ(sink.records()[0].type, platform::OSLogType::info);

    sink.clear();
    // add both logs and throws: a caller that went on would wait for calls that don't come. The
    // null handle gives the same code as in the property helpers.
    Error e = errorOf([&] { add(nullptr, listener, platform::kAudioUnitProperty_BypassEffect); });
    EXPECT_EQ(e.domain(), platform::NSOSStatusErrorDomain);
    EXPECT_EQ(e.code(), platform::kAudio_ParamError);
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_NE(sink.records()[0].message.find("Error Adding Property Listener"), std::string::npos);
    EXPECT_EQ(sink.records()[0].category, "general");
    EXPECT_EQ(sink.records()[0].type, platform::OSLogType::info);

    // With logging off the failure stays silent.
    sink.clear();
    // The switch is shared by the process, so it is turned back on before the check and later
    // tests still see their log lines.
    Settings::enableLogging = false;
    remove(unit->audioUnit(), listener, platform::kAudioUnitProperty_BypassEffect);
    Settings::enableLogging = true;
    EXPECT_TRUE(sink.records().empty());
}
