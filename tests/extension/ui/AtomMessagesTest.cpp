// The DSP's messages as the UI reads them from outside bytes: whole ones read back, anything cut,
// mistyped or overrunning is refused without reading past the buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <lv2/atom/util.h>

#include "tests/extension/ui/PortHostDouble.h"

namespace {

using namespace oxal::lv2;

// Checks readMessage against the functions that build the same messages, so writer and reader are
// tested as a pair. A message is built as a byte vector, left whole or damaged, then passed as
// pointer and size; the result is empty on refusal and otherwise dereferences to a variant holding
// the decoded message. The tests share this fixture, whose URID map must be declared before the
// URIDs: members initialise in declaration order, and the second is mapped through the first's
// feature. Builder and reader must use the same URIDs, since types are recognised by those
// numbers.
struct Messages {
    testsupport::ui::URIDMap map;
    MessageURIDs u = MessageURIDs::map(map.feature);
};

TEST(AtomMessages, WholeMessagesReadBack) {
    Messages m;
    // The temporary vectors live until the end of this statement, long enough for the read; the
    // two calls build equal messages, one giving the address and the other the size.
    auto meters = readMessage(metersMessage(m.u, {0.1f, 0.2f, 0.3f, 0.4f}).data(),
                              uint32_t(metersMessage(m.u, {0.1f, 0.2f, 0.3f, 0.4f}).size()), m.u);
    // Fatal on failure, because the next line dereferences the result.
    ASSERT_TRUE(meters);
    const auto& levels = std::get<MetersMessage>(*meters);
    EXPECT_FLOAT_EQ(levels.mainLeft, 0.1f);
    EXPECT_FLOAT_EQ(levels.layer2, 0.4f);

    const auto textBytes = textMessage(m.u, 1, "Heat Fire: 10");
    auto text = readMessage(textBytes.data(), uint32_t(textBytes.size()), m.u);
    ASSERT_TRUE(text);
    // std::get throws when the variant holds another kind of message, so this checks the decoded
    // type as well as the value.
    EXPECT_EQ(std::get<TextMessage>(*text).kind, 1);
    EXPECT_EQ(std::get<TextMessage>(*text).text, "Heat Fire: 10");

    const auto soundBytes = soundsMessage(m.u, {"A", "B", 3, 4, ""});
    auto sounds = readMessage(soundBytes.data(), uint32_t(soundBytes.size()), m.u);
    ASSERT_TRUE(sounds);
    EXPECT_EQ(std::get<SoundsMessage>(*sounds).layer2Title, "B");
    EXPECT_EQ(std::get<SoundsMessage>(*sounds).layer1ID, 3);

    // The UI's own messages are not the DSP's.
    const auto hello = helloMessage(m.u);
    EXPECT_FALSE(readMessage(hello.data(), uint32_t(hello.size()), m.u));
}

TEST(AtomMessages, EveryCutOfAMessageIsRefused) {
    Messages m;
    const std::vector<std::vector<uint8_t>> whole = {metersMessage(m.u, {1, 1, 1, 1}), textMessage(m.u, 0, "Loaded"),
                                                     soundsMessage(m.u, {"x", "y", 1, 2, ""}),
                                                     waveformMessage(m.u, {0.5f, -0.5f, 0.25f})};
    for (const auto& bytes : whole) {
        // Starts at 0, the empty buffer, and stops one byte short of the whole message, which
        // would be accepted.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            // A copy of exactly `cut` bytes, so reading past it is a fault the sanitizers see.
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
            EXPECT_FALSE(readMessage(part.empty() ? nullptr : part.data(), uint32_t(cut), m.u));
        }
    }
}

TEST(AtomMessages, MalformedMessagesAreRefused) {
    Messages m;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    auto atom = [](std::vector<uint8_t>& b) { return reinterpret_cast<LV2_Atom_Object*>(b.data()); };
    // The first property follows the 16-byte object header directly; in a text message it is the
    // kind.
    auto firstProperty = [&](std::vector<uint8_t>& b) {
        return reinterpret_cast<LV2_Atom_Property_Body*>(b.data() + sizeof(LV2_Atom_Object));
    };
    // Each case damages an otherwise good text message, so a refusal points to that one damage.
    // The huge size sits near the top of 32 bits: adding 16 to 0xfffffff0 wraps to 0, so a bounds
    // check by plain 32-bit addition could be fooled.
    const Case cases[] = {
        {"object size past the buffer", [&](auto& b) { atom(b)->atom.size += 8; }},
        {"object size huge", [&](auto& b) { atom(b)->atom.size = 0xfffffff0u; }},
        {"object size below its body", [&](auto& b) { atom(b)->atom.size = 4; }},
        {"not an object", [&](auto& b) { atom(b)->atom.type = m.u.atomInt; }},
        {"unknown object type", [&](auto& b) { atom(b)->body.otype = 999999; }},
        {"property value past the object", [&](auto& b) { firstProperty(b)->value.size = 0x7fffffffu; }},
        {"kind of the wrong type", [&](auto& b) { firstProperty(b)->value.type = m.u.atomString; }},
        {"text without its end", [&](auto& b) {
             // Overwrite the terminating zero and the padding of the text's value.
             auto* p = reinterpret_cast<LV2_Atom_Property_Body*>(b.data() + sizeof(LV2_Atom_Object) +
                                                                 lv2_atom_pad_size(sizeof(LV2_Atom_Property_Body) + 4));
             // The value's bytes start right after its property body. Its size field stays as it
             // was, so the lengths still agree and only the terminator is gone.
             auto* s = reinterpret_cast<char*>(p + 1);
             std::memset(s, 'x', p->value.size);
         }},
        {"text missing", [&](auto& b) {
             // Ends the object right after the kind: 8 bytes of object body plus 16 + 4 padded to
             // 24 gives 32. The text's bytes remain in the buffer but lie outside the object.
             atom(b)->atom.size = uint32_t(sizeof(LV2_Atom_Object_Body) + lv2_atom_pad_size(sizeof(LV2_Atom_Property_Body) + 4));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case so that damage doesn't add up.
        auto bytes = textMessage(m.u, 0, "Loaded: Pad");
        c.spoil(bytes);
        EXPECT_FALSE(readMessage(bytes.data(), uint32_t(bytes.size()), m.u));
    }
}

TEST(AtomMessages, WaveformsReadBackAndBadVectorsAreRefused) {
    Messages m;
    const float inf = std::numeric_limits<float>::infinity();
    const auto whole = waveformMessage(m.u, {0.5f, -0.25f, std::nanf(""), inf, 1.0f});
    auto read = readMessage(whole.data(), uint32_t(whole.size()), m.u);
    ASSERT_TRUE(read);
    // Exact comparison works because these values are exact in binary, and a NaN left in place
    // would fail it, being unequal even to itself.
    EXPECT_EQ(std::get<WaveformMessage>(*read).samples, (std::vector<float>{0.5f, -0.25f, 0, 0, 1.0f}))
        << "non-finite samples read as silence";
    // No samples is a valid waveform, unlike a missing samples property, which is refused below.
    const auto empty = waveformMessage(m.u, {});
    read = readMessage(empty.data(), uint32_t(empty.size()), m.u);
    ASSERT_TRUE(read);
    EXPECT_TRUE(std::get<WaveformMessage>(*read).samples.empty());

    // The samples' vector is the object's first (and only) property.
    auto vector = [](std::vector<uint8_t>& b) {
        // Skips the property's key and context, 4 bytes each, to land on the value's own atom
        // header at byte 24.
        return reinterpret_cast<LV2_Atom_Vector*>(b.data() + sizeof(LV2_Atom_Object) + sizeof(uint32_t) * 2);
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // With four floats the vector's size is 8 + 16 = 24. Taking off 2 leaves 14 bytes of samples,
    // three and a half floats, while an element size of 8 still divides the 16 bytes evenly, so
    // divisibility alone would not catch it.
    const Case cases[] = {
        {"elements of another type", [&](auto& b) { vector(b)->body.child_type = m.u.atomInt; }},
        {"elements of another size", [&](auto& b) { vector(b)->body.child_size = 8; }},
        {"elements of size zero", [&](auto& b) { vector(b)->body.child_size = 0; }},
        {"a part of an element", [&](auto& b) { vector(b)->atom.size -= 2; }},
        {"no vector body", [&](auto& b) { vector(b)->atom.size = 4; }},
        {"samples as a string", [&](auto& b) { vector(b)->atom.type = m.u.atomString; }},
        {"samples missing", [&](auto& b) {
             reinterpret_cast<LV2_Atom_Object*>(b.data())->atom.size = uint32_t(sizeof(LV2_Atom_Object_Body));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = waveformMessage(m.u, {0.5f, -0.5f, 0.25f, 0.125f});
        c.spoil(bytes);
        EXPECT_FALSE(readMessage(bytes.data(), uint32_t(bytes.size()), m.u));
    }
    const auto huge = waveformMessage(m.u, std::vector<float>(kMaxWaveformSamples + 1, 0.5f));
    EXPECT_FALSE(readMessage(huge.data(), uint32_t(huge.size()), m.u)) << "more samples than any plot shows";
}

TEST(AtomMessages, RandomBytesNeverReadPastTheBuffer) {
    Messages m;
    // The fixed seed repeats the same damage on each run.
    std::mt19937 random(7);
    const auto valid = soundsMessage(m.u, {"Strings", "Choir", 10, 11, ""});
    for (int round = 0; round < 2000; ++round) {
        auto bytes = valid;
        const int flips = 1 + int(random() % 6);
        for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] = uint8_t(random());
        // The new length runs from 0 to the full size, so the buffer never grows and is sometimes
        // left uncut.
        bytes.resize(random() % (bytes.size() + 1));
        auto message = readMessage(bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()), m.u);
        // Both outcomes are allowed: a changed byte may only alter a title's letter and leave the
        // message valid.
        if (!message) continue;
        if (auto* s = std::get_if<SoundsMessage>(&*message)) {
            EXPECT_LE(s->layer1Title.size(), bytes.size());
        }
    }
}

}  // namespace
