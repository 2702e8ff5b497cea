#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "midi/MIDI.h"
#include "platform/midi/LoopbackMIDIBackend.h"

using namespace tessaly;
using namespace platform;

namespace {
EndpointInfo sample() {
    return EndpointInfo{"Keys", "Studio:Keys", "K-1", "Maker", "keys.png", "driver", -7, 42, std::nullopt};
}
}  // namespace

TEST(EndpointInfo, EncodesItsKeysAndDecodesThemBack) {
    auto info = sample();
    auto j = nlohmann::json::parse(info.encode());
    EXPECT_EQ(j.size(), 8u);
    EXPECT_FALSE(j.contains("midiPortRef"));
    EXPECT_EQ(j.at("midiUniqueID"), -7);
    EXPECT_EQ(j.at("midiEndpointRef"), 42);
    auto back = EndpointInfo::decode(info.encode());
    EXPECT_EQ(back.name, "Keys");
    EXPECT_EQ(back.displayName, "Studio:Keys");
    EXPECT_EQ(back.midiEndpointRef, 42u);
    EXPECT_FALSE(back.midiPortRef);

    info.midiPortRef = 7;
    j = nlohmann::json::parse(info.encode());
    EXPECT_EQ(j.at("midiPortRef"), 7);
    EXPECT_EQ(EndpointInfo::decode(info.encode()).midiPortRef, 7u);
    // Keys come in field order.
    EXPECT_EQ(info.encode().find("\"name\""), 1u);

    j["extra"] = 1;
    EXPECT_EQ(EndpointInfo::decode(j.dump()).midiPortRef, 7u);
}

TEST(EndpointInfo, DecodingFailsOnMissingOrMistypedKeys) {
    auto j = nlohmann::json::parse(sample().encode());
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    } cases[] = {
        {"missing driverOwner", [](nlohmann::json& x) { x.erase("driverOwner"); }},
        {"name not text", [](nlohmann::json& x) { x["name"] = 3; }},
        {"ID not a number", [](nlohmann::json& x) { x["midiUniqueID"] = "7"; }},
        {"ID out of range", [](nlohmann::json& x) { x["midiUniqueID"] = 5000000000LL; }},
        {"negative reference", [](nlohmann::json& x) { x["midiEndpointRef"] = -1; }},
        {"fractional reference", [](nlohmann::json& x) { x["midiEndpointRef"] = 1.5; }},
        {"Name for name", [](nlohmann::json& x) {
             x["Name"] = x["name"];
             x.erase("name");
         }},
    };
    for (auto& c : cases) {
        auto broken = j;
        c.change(broken);
        EXPECT_THROW(EndpointInfo::decode(broken.dump()), nlohmann::json::exception) << c.what;
    }
    EXPECT_THROW(EndpointInfo::decode("not json"), nlohmann::json::exception);
}

TEST(EndpointInfo, EqualityAndHashIgnoreOnlyTheEndpointReference) {
    auto a = sample(), b = sample();
    b.midiEndpointRef = 99;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<EndpointInfo>{}(a), std::hash<EndpointInfo>{}(b));
    b.midiPortRef = 0;
    EXPECT_FALSE(a == b);
    auto c = sample();
    c.name = "Keys2";
    EXPECT_FALSE(a == c);
    // Text moved from one field to the next is a different record.
    auto d = sample(), e = sample();
    d.name = "ab";
    d.displayName = "c";
    e.name = "a";
    e.displayName = "bc";
    EXPECT_FALSE(d == e);
}

TEST(EndpointInfo, RecordsOfPlatformEndpoints) {
    auto loopback = std::make_shared<LoopbackMIDIBackend>();
    setMIDIBackend(loopback);
    {
        MIDI midi;
        auto fresh = midi.virtualInputInfos();
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].name, "");
        EXPECT_EQ(fresh[0].displayName, "");
        EXPECT_EQ(fresh[0].midiUniqueID, 0);
        EXPECT_EQ(fresh[0].midiEndpointRef, 0u);

        MIDIClientRef other = 0;
        MIDIClientCreateWithBlock("Studio", &other, nullptr);
        MIDIEndpointRef keys = 0;
        MIDISourceCreate(other, "Keys", &keys);
        loopback->setStringProperty(keys, kMIDIPropertyManufacturer, "Maker");
        auto info = makeEndpointInfo(keys);
        EXPECT_EQ(info.name, "Keys");
        EXPECT_EQ(info.displayName, "Studio:Keys");
        EXPECT_EQ(info.manufacturer, "Maker");
        EXPECT_EQ(info.model, "");
        EXPECT_NE(info.midiUniqueID, 0);
        EXPECT_EQ(info.midiEndpointRef, keys);
        EXPECT_FALSE(info.midiPortRef);
        midi.createVirtualPorts(1);
        EXPECT_EQ(midi.virtualOutputInfos().size(), 2u);
        EXPECT_EQ(midi.virtualOutputInfos()[0].name, "Tessaly Output 1");
        EXPECT_EQ(midi.inputInfos().size(), 2u);
    }
    setMIDIBackend(nullptr);
}
