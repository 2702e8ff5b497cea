/*
 * Feeds a generated DLS bank, whole and damaged, to the structure check and expects no fault for
 * the whole one and a text naming the damage for the others. The helpers each build a fresh bank
 * and change one place in it, so a reported fault can be traced to that change. The check is also
 * run on files and through a read callback, which shows how little of the bank it has to read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "playback/DLSCheck.h"
#include "tests/testsupport/DLSWriter.h"
#include "tests/testsupport/Scratch.h"

using tessaly::dlsStructureFault;

namespace {

using Bytes = std::vector<uint8_t>;

// The bank with the size field of its first chunk of this id set to `size`.
Bytes resized(const char id[4], uint32_t size) {
    // The lookup returns the position of the size field, not of the chunk. An id the bank lacks
    // fails the test by name, and the check before the write keeps the empty result from being
    // used.
    auto b = testsupport::dlsBank();
    auto at = testsupport::dlsChunkSizeAt(b, id);
    EXPECT_TRUE(at) << id;
    if (at) testsupport::dlsSetSize(b, *at, size);
    return b;
}

// Cuts the end off while the RIFF header still claims the full length. The size must not exceed
// the bank's, as resize() would then add zeros instead.
Bytes truncated(size_t size) {
    auto b = testsupport::dlsBank();
    b.resize(size);
    return b;
}

// The bank with the first chunk or list type `from` renamed.
Bytes renamed(const char from[4], const char to[4]) {
    auto b = testsupport::dlsBank();
    auto at = testsupport::dlsChunkSizeAt(b, from);
    EXPECT_TRUE(at) << from;
    // The position found lies just behind the four letters, so the name starts 4 bytes earlier.
    // All sizes stay as they were, and only the name goes missing.
    if (at) std::memcpy(b.data() + *at - 4, to, 4);
    return b;
}

}  // namespace

TEST(DLSCheck, AWholeBankPassesAndEveryDamageIsNamed) {
    const Bytes whole = testsupport::dlsBank();
    // The untouched bank has to pass first; otherwise the faults below would prove nothing about
    // the damage.
    EXPECT_EQ(dlsStructureFault(whole), std::nullopt);
    // A RIFF size leaves out the 8 bytes of its own id and size field, so this is the value the
    // header holds when it is right.
    const uint32_t riff = uint32_t(whole.size() - 8);
    // The RIFF header is 12 bytes, id, size and form, so cuts at 11 and 12 bytes fall on either
    // side of that limit. A list size of 2 cannot hold the four letters of its type.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;  // a part of the fault's text
    } cases[] = {
        {"empty", {}, "shorter than a RIFF header"},
        {"cut inside the header", truncated(11), "shorter than a RIFF header"},
        {"cut after the header", truncated(12), "truncated"},
        {"cut in the instruments", truncated(300), "truncated"},
        {"cut in the wave data", truncated(whole.size() / 2), "truncated"},
        {"one byte short", truncated(whole.size() - 1), "truncated"},
        {"a RIFF larger than the file", resized("RIFF", riff + 2), "truncated"},
        {"a RIFF ending inside its chunks", resized("RIFF", riff / 2), "runs past its list"},
        {"a RIFF without its form", resized("RIFF", 2), "too short for its form"},
        {"a list larger than its parent", resized("LIST", 100000), "runs past its list"},
        {"a list without a type", resized("LIST", 2), "without a type"},
        {"sample data past its wave", resized("data", 100000), "runs past its list"},
        {"a region header past its region", resized("rgnh", 4000), "runs past its list"},
        {"no pool table", renamed("ptbl", "junk"), "no 'ptbl'"},
        {"no wave pool", renamed("wvpl", "junk"), "no 'wvpl'"},
        {"not a DLS form", renamed("DLS ", "sfbk"), "not a RIFF of form 'DLS '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = dlsStructureFault(c.bytes);
        ASSERT_TRUE(fault);
        // Only a part of the text is compared, so offsets and the rest of the wording are free to
        // change.
        EXPECT_NE(fault->find(c.reason), std::string::npos) << *fault;
    }
}

// The bank with the 32-bit field `at` bytes into the body of its first chunk of this id set.
Bytes withField(const char id[4], size_t at, uint32_t value) {
    auto b = testsupport::dlsBank();
    auto size = testsupport::dlsChunkSizeAt(b, id);
    EXPECT_TRUE(size) << id;
    // The body starts behind the 4-byte size field, hence the 4. For 'ptbl', 0 is the header size,
    // 4 the number of cues and 8 the first cue.
    if (size) testsupport::dlsSetSize(b, *size + 4 + at, value);
    return b;
}

TEST(DLSCheck, EveryTableTheReaderIndexesHoldsWhatItClaims) {
    // 0x80000001 cues of 4 bytes come to 0x200000004 bytes, which wraps to 4 in 32 bits, the room
    // of the one cue that is there; a check multiplying in 32 bits would accept it. Cues count
    // from 0, so a link to cue 1 is already outside a table of one.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"more cues than the pool table holds", withField("ptbl", 4, 0x80000001u), "'ptbl' at"},
        {"a pool table header larger than its chunk", withField("ptbl", 0, 400), "with a header size of 400"},
        {"a cue into the middle of the wave pool", withField("ptbl", 8, 6), "where the wave pool holds no wave"},
        {"a region linked to a cue that is not there", withField("wlnk", 8, 1), "links to cue 1 of a pool table of 1 cues"},
        {"more sample loops than their chunk holds", withField("wsmp", 16, 3), "'wsmp' at"},
        {"a sample header smaller than its fields", withField("wsmp", 0, 8), "with a header size of 8"},
        {"more instruments claimed than there are", withField("colh", 0, 2), "claims 2 instruments and holds 1"},
        {"more regions claimed than there are", withField("insh", 0, 5), "claims 5 regions and holds 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fault = dlsStructureFault(c.bytes);
        ASSERT_TRUE(fault);
        EXPECT_NE(fault->find(c.reason), std::string::npos) << *fault;
    }
    // The committed seed whose one byte made the library's reader crash.
    std::ifstream seed(std::string(TESSALY_SOURCE_DIR) + "/fuzz/corpus/dls_bank/high-keys-other-program", std::ios::binary);
    Bytes bank((std::istreambuf_iterator<char>(seed)), std::istreambuf_iterator<char>());
    // A seed file that can't be opened reads as empty and stops here, before byte 191 is touched.
    ASSERT_GT(bank.size(), 191u);
    // The seed passes unchanged, so the fault below comes from that single byte.
    EXPECT_EQ(dlsStructureFault(bank), std::nullopt);
    bank[191] = 0x80;
    EXPECT_TRUE(dlsStructureFault(bank));
}

TEST(DLSCheck, ListsNestedWithoutEndAreRefused) {
    // RIFF 'DLS ' holding LIST in LIST in LIST ..., each wrapping the next exactly.
    Bytes inner;
    // Built from the inside out, with every size correct, so the depth of 40 is the only thing
    // left to refuse.
    for (int depth = 0; depth < 40; ++depth) inner = testsupport::dls::list("deep", {inner});
    Bytes body = {'D', 'L', 'S', ' '};
    body.insert(body.end(), inner.begin(), inner.end());
    auto fault = dlsStructureFault(testsupport::dls::chunk("RIFF", body));
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("nested"), std::string::npos) << *fault;
}

TEST(DLSCheck, AFileIsWalkedByItsHeadersAlone) {
    testsupport::ScratchDir dir;
    const auto bytes = testsupport::dlsBank();
    const std::string whole = dir.write("whole.dls", std::string(bytes.begin(), bytes.end()));
    const std::string cut = dir.write("cut.dls", std::string(bytes.begin(), bytes.begin() + 300));
    EXPECT_EQ(tessaly::dlsFileFault(whole), std::nullopt);
    EXPECT_TRUE(tessaly::dlsFileFault(cut));
    // A file that can't be opened is a fault too, not a pass.
    EXPECT_TRUE(tessaly::dlsFileFault(dir.path("missing.dls")));
    // What is read: headers, never the sample data.
    size_t read = 0;
    // The callback copies without checking bounds and relies on the walk to ask only for bytes
    // inside the size passed along with it.
    EXPECT_EQ(dlsStructureFault(
                  [&](uint64_t offset, uint8_t* out, size_t n) {
                      read += n;
                      std::memcpy(out, bytes.data() + offset, n);
                      return true;
                  },
                  bytes.size()),
              std::nullopt);
    // The total counts every byte asked for; sample data is stepped over using the sizes in the
    // headers.
    EXPECT_LT(read, 200u);
}
