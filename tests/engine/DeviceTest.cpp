#include <gtest/gtest.h>

#include <unordered_set>

#include "engine/Device.h"
#include "tests/testsupport/engine/SessionPortSupport.h"

using namespace tessaly;
using platform::AVAudioSession;
using platform::AVAudioSessionDataSourceDescription;
using platform::AVAudioSessionPortDescription;
using platform::AVAudioSessionPortPtr;

namespace {

using testsupport::port;

}  // namespace

TEST(Device, IdentifierCarriesTheSelectedOrGivenDataSource) {
    auto mic = port("Mic", "X", {"Front", "Back"});
    EXPECT_EQ(Device(*mic).deviceID, "X");
    mic->setPreferredDataSource((*mic->dataSources())[0]);
    Device fromPort(*mic);
    EXPECT_EQ(fromPort.name, "Mic");
    EXPECT_EQ(fromPort.deviceID, "X Front");
    EXPECT_FALSE(fromPort.inputChannelCount.has_value());
    EXPECT_FALSE(fromPort.outputChannelCount.has_value());

    EXPECT_EQ(Device("Mic", "X", "").deviceID, "X");
    EXPECT_EQ(Device("Mic", "X", "Front").deviceID, "X Front");
    EXPECT_EQ(Device("Mic", "X").debugDescription(), "<Device: Mic (X)>");
}

TEST(Device, EqualityAndHashCoverEveryField) {
    Device a("Mic", "X"), b("Mic", "X");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(std::hash<Device>{}(a), a.hash());

    Device in = a, out = a, other = a;
    in.inputChannelCount = 0;  // present, even as 0, differs from absent
    out.outputChannelCount = 2;
    other.name = "Line";
    for (const Device* changed : {&in, &out, &other}) EXPECT_NE(a, *changed);
    EXPECT_NE(in.hash(), a.hash());
    Device in2 = in;
    EXPECT_EQ(in, in2);
    EXPECT_EQ(in.hash(), in2.hash());
    std::unordered_set<Device> set{a, b, in, out, other};
    EXPECT_EQ(set.size(), 4u);
}

// Matching goes by UID and the exact data-source name, never by port name or substring.
TEST(Device, MatchesThePortByUIDAndTheDataSourceByExactName) {
    AVAudioSession session;
    EXPECT_EQ(Device("Mic", "A").matchingInputPort(session), nullptr);  // no inputs listed at all
    auto first = port("Mic", "A", {"Front Left", "Front"});
    auto second = port("Mic", "B", {"Front"});
    auto third = port("USB", "C D");
    session.setAvailableInputs(std::vector<AVAudioSessionPortPtr>{first, second, third});

    struct Case {
        Device device;
        AVAudioSessionPortPtr port;
        std::string source;  // empty: none
    };
    std::vector<Case> cases = {
        {Device("Mic", "A"), first, ""},
        {Device("Mic", "B"), second, ""},                    // same name as the first: the UID decides
        {Device("Mic", "A", "Front"), first, "Front"},       // not "Front Left", which contains it
        {Device("Mic", "A", "Front Left"), first, "Front Left"},
        {Device("Mic", "B", "Front"), second, "Front"},
        {Device("Other name", "B"), second, ""},             // the name is not compared
        {Device("USB", "C D"), third, ""},                   // a UID with a blank is the port itself
        {Device("Mic", "Z"), nullptr, ""},
        {Device("Mic", "A", "Back"), nullptr, ""},           // a source the port does not have
        {Device("Mic", "Front"), nullptr, ""},               // a source name alone is no UID
        {Device("Mic", "A Fro"), nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.debugDescription());
        EXPECT_EQ(c.device.matchingInputPort(session), c.port);
        auto source = c.device.matchingDataSource(session);
        if (c.source.empty()) {
            EXPECT_EQ(source, nullptr);
        } else {
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->dataSourceName(), c.source);
        }
    }
}

TEST(Device, TheDefaultSessionIsTheSharedOne) {
    auto& shared = AVAudioSession::sharedInstance();
    shared.reset();
    auto mic = port("Mic", "S", {"Front"});
    shared.setAvailableInputs(std::vector<AVAudioSessionPortPtr>{mic});
    EXPECT_EQ(Device("Mic", "S", "Front").matchingInputPort(), mic);
    EXPECT_EQ(Device("Mic", "S", "Front").matchingDataSource(), (*mic->dataSources())[0]);
    shared.reset();
}
