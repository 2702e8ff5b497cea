/*
 * Tests property lists and the storage code beneath them: reading and writing both formats, atomic
 * files and batches, file locks, standard folders and the capturing console. Values go through the
 * serializer and back to show that kind and content survive, while hand-built binary files reach
 * states the writer would not produce. The storage tests work in scratch folders and compare the
 * names left there, so a forgotten temporary file shows up. The folder tests change environment
 * variables and a shared object, and therefore reset both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "tests/testsupport/Scratch.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/StorageFolders.h"

using namespace platform;

namespace {

// Bytes go in with their length, so text with embedded nulls arrives whole. The reader works out
// the format itself and reports it through `format` when one is given.
PlistValue parse(const std::string& text, PropertyListFormat* format = nullptr) {
    return PropertyListSerialization::propertyList(text.data(), text.size(), format);
}

// Relies on XML being the serializer's default format.
std::string xml(const PlistValue& value) {
    auto bytes = PropertyListSerialization::data(value);
    return std::string(bytes.begin(), bytes.end());
}

// Also checks that the reader recognises the format the bytes were written in, so a caller only
// has to compare the values.
PlistValue roundTrip(const PlistValue& value, PropertyListFormat format) {
    auto bytes = PropertyListSerialization::data(value, format);
    PropertyListFormat read{};
    PlistValue back = PropertyListSerialization::propertyList(bytes, &read);
    EXPECT_EQ(read, format);
    return back;
}

// One dictionary with the kinds side by side, including pairs that are easily confused: integer 7
// and real 7.0, and booleans next to numbers. The lowest 64-bit integer is written as a
// subtraction because its magnitude does not fit a signed literal.
PlistDictionary everyKind() {
    return PlistDictionary{
        {"string", PlistValue("Pad <&> \"é\"")},
        {"integer", PlistValue(int64_t(7))},
        {"negative", PlistValue(int64_t(-9223372036854775807 - 1))},
        {"real", PlistValue(7.0)},
        {"fraction", PlistValue(0.1)},
        {"true", PlistValue(true)},
        {"false", PlistValue(false)},
        {"date", PlistValue(PlistDate{631152000})},
        {"data", PlistValue(PlistData{0, 1, 2, 0xFF})},
        {"array", PlistValue(PlistArray{PlistValue(1), PlistValue("two"), PlistValue(PlistArray{})})},
        {"dictionary", PlistValue(PlistDictionary{{"inner", PlistValue(PlistDictionary{{"x", PlistValue(-1.5)}})}})},
    };
}

// A minimal binary property list: header, objects, offset table, trailer.
std::string binaryPlist(const std::vector<std::string>& objects, uint64_t root, uint8_t refSize = 1) {
    // The objects come already encoded, and `root` is the index of the top one. Nothing is
    // checked, so callers can build broken files on purpose. Offsets are stored in two bytes, so
    // header and objects together must stay below 65536 bytes. With a single one-byte object, its
    // offset is 8 and the table starts at 9.
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    uint64_t table = out.size();
    // Binary property lists are big-endian, so the high byte goes first.
    for (uint64_t off : offsets) {
        out += char((off >> 8) & 0xFF);
        out += char(off & 0xFF);
    }
    std::string trailer(32, '\0');
    // Byte 6 gives the width of an offset and must match the two bytes written above. Byte 7 gives
    // the width of an object reference.
    trailer[6] = 2;
    trailer[7] = char(refSize);
    // Fills eight bytes from the last to the first, taking the lowest byte of `v` each time.
    // put(8, 3) therefore sets byte 15 to 3 and bytes 8 to 14 to 0.
    auto put = [&](size_t at, uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) trailer[at + size_t(i)] = char(v & 0xFF);
    };
    put(8, objects.size());
    put(16, root);
    put(24, table);
    return out + trailer;
}

}  // namespace

TEST(PropertyList, EveryKindRoundTripsDistinctInBothFormats) {
    PlistValue value(everyKind());
    for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
        SCOPED_TRACE(format == PropertyListFormat::xml ? "xml" : "binary");
        PlistValue back = roundTrip(value, format);
        EXPECT_EQ(back, value);
        const auto& dict = *back.get<PlistDictionary>();
        // get() gives null for any other kind, so these lines pin the stored kind apart from the
        // equality check above.
        EXPECT_NE(dict.at("integer").get<int64_t>(), nullptr);
        EXPECT_NE(dict.at("real").get<double>(), nullptr);
        EXPECT_NE(dict.at("true").get<bool>(), nullptr);
        EXPECT_NE(dict.at("date").get<PlistDate>(), nullptr);
        EXPECT_NE(dict.at("data").get<PlistData>(), nullptr);
    }
}

TEST(PropertyList, IntegerRealAndBooleanStayDistinctWhenRead) {
    struct Case {
        const char* element;
        // The position of the kind in the value's variant. Reordering the variant's alternatives
        // breaks this table.
        size_t index;
    } cases[] = {{"<integer>7</integer>", 2}, {"<real>7</real>", 3}, {"<true/>", 1}, {"<string>7</string>", 4},
                 {"<date>2021-01-01T00:00:00Z</date>", 8}, {"<data>AAE=</data>", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        PlistValue v = parse(std::string("<?xml version=\"1.0\"?><plist version=\"1.0\">") + c.element + "</plist>");
        EXPECT_EQ(v.storage().index(), c.index);
    }
}

TEST(PropertyList, RealsKeepEveryBit) {
    // Chosen to expose short or rounded output: fractions with no exact binary form, a number
    // below the normal range (1e-320), both ends of that range, and the next double after 1.
    const double values[] = {0.1, 1.0 / 3.0, 123456789.123456789, 1e-320, -2.5e-308,
                             std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                             std::nextafter(1.0, 2.0), -0.7071067811865476};
    for (double v : values) {
        SCOPED_TRACE(v);
        PlistValue back = roundTrip(PlistValue(PlistDictionary{{"v", PlistValue(v)}}), PropertyListFormat::xml);
        double got = *back.get<PlistDictionary>()->at("v").get<double>();
        // Compares bits rather than values, so not even the last digit may differ.
        EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0);
    }
}

TEST(PropertyList, WritesXMLVersionOneWithHeaderAndSortedKeys) {
    // The keys are given out of order, so the sorted output below cannot come from the order here.
    PlistDictionary dict{{"zeta", PlistValue(1)}, {"Alpha", PlistValue(true)}, {"beta", PlistValue("b")}};
    EXPECT_EQ(xml(PlistValue(dict)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>Alpha</key>\n\t<true/>\n"
              "\t<key>beta</key>\n\t<string>b</string>\n"
              "\t<key>zeta</key>\n\t<integer>1</integer>\n"
              "</dict>\n</plist>\n");
}

TEST(PropertyList, EveryDateTheReaderTakesIsWrittenBack) {
    // Gives the eight bytes of a double from the highest down, as a binary property list stores a
    // date after its marker byte.
    auto bigEndian = [](double t) {
        uint64_t bits;
        std::memcpy(&bits, &t, 8);
        std::string out;
        for (int i = 7; i >= 0; --i) out += char((bits >> (8 * i)) & 0xFF);
        return out;
    };
    const double dates[] = {-2209075200.0 /* 1931 */, 2240611200.5 /* 2072 */, -63113904000.0 /* year 1 */,
                            252423993599.0 /* 9999 */, 631152000.0, -1.5};
    for (double t : dates) {
        SCOPED_TRACE(t);
        // A binary file from elsewhere, read by our reader, then written in both formats.
        std::string file = binaryPlist({"\x33" + bigEndian(t)}, 0);
        PlistValue read = PropertyListSerialization::propertyList(file.data(), file.size());
        // An exact comparison is right here: the binary format stores the double itself.
        ASSERT_EQ(read.get<PlistDate>()->timeIntervalSinceReferenceDate, t);
        for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
            PlistValue back = roundTrip(PlistValue(PlistDictionary{{"d", read}}), format);
            double got = back.get<PlistDictionary>()->at("d").get<PlistDate>()->timeIntervalSinceReferenceDate;
            if (format == PropertyListFormat::xml)
                EXPECT_LT(std::fabs(got - t), 1.0);  // XML keeps whole seconds
            else
                EXPECT_EQ(got, t);
        }
    }
    // 1e12 seconds is more than 31,000 years either way, beyond the years 1 to 9999 accepted
    // above. NaN needs its own case because it fails every ordered comparison, so a check for "too
    // small or too large" would let it through.
    for (double t : {1e12, -1e12, std::numeric_limits<double>::quiet_NaN()}) {
        std::string file = binaryPlist({"\x33" + bigEndian(t)}, 0);
        EXPECT_THROW(PropertyListSerialization::propertyList(file.data(), file.size()), Error) << t;
    }
}

TEST(PropertyList, ValuesAPropertyListCannotHoldAreRefused) {
    EXPECT_THROW(PropertyListSerialization::data(PlistValue()), Error);
    // The length is passed because a plain literal would end at the null and leave just "a".
    EXPECT_THROW(PropertyListSerialization::data(PlistValue(std::string("a\0b", 3))), Error);
    // The writer refuses the same date the reader refused in the test above.
    EXPECT_THROW(PropertyListSerialization::data(PlistValue(PlistDate{1e12})), Error);
}

TEST(PropertyList, HostileInputIsRefusedWithAReason) {
    std::string deepXML = "<plist>" + std::string() ;
    for (int i = 0; i < 10000; ++i) deepXML += "<array>";
    for (int i = 0; i < 10000; ++i) deepXML += "</array>";
    deepXML += "</plist>";
    // Arrays nesting each other, one object per level.
    std::vector<std::string> chain;
    for (int i = 0; i < 300; ++i) chain.push_back(i + 1 < 300 ? std::string("\xA1") + char(i + 1) : "\xA0");
    // Ten levels of 15 references to the level below: 15^10 values once expanded.
    std::vector<std::string> laughs;
    // The marker announces an array whose length follows as a one-byte integer, 15, and then come
    // 15 references to the next object. The last object is a plain boolean. Ten arrays of 18 bytes
    // and that one byte make 181 bytes of objects, so the file's size gives no hint of what it
    // expands to.
    for (int i = 0; i < 11; ++i) laughs.push_back(i < 10 ? "\xAF" + std::string(1, char(0x10 | 0)) + char(15) +
                                                             std::string(15, char(i + 1))
                                                       : "\x09");
    // Object 0 refers to object 1 and object 1 back to object 0. The second string needs its
    // length because its reference is a null byte.
    const std::string cycle = binaryPlist({"\xA1\x01", std::string("\xA1\x00", 2)}, 0);
    const std::string badOffset = [] {
        // The file has 8 + 1 + 2 + 32 = 43 bytes, and the index below is 43 - 33 = 10, the low
        // byte of the only offset. The change turns that offset from 8 into 127.
        std::string b = binaryPlist({"\x09"}, 0);
        b[b.size() - 32 - 1] = char(0x7F);  // the only offset points into the offset table
        return b;
    }();
    // The array refers to object 5, but the file has only one.
    const std::string badRef = binaryPlist({"\xA1\x05"}, 0);
    // The string claims the largest signed 64-bit length. Adding that to a position could
    // overflow, so the bounds check has to hold without such a sum.
    const std::string longString = binaryPlist({"\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}, 0);
    // Cuts 43 bytes to 20. The header survives, so the data still looks binary, but there is no
    // room for the 32-byte trailer.
    const std::string truncated = binaryPlist({"\x09"}, 0).substr(0, 20);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"deep xml", deepXML, "nested too deeply"},
        {"deep binary", binaryPlist(chain, 0), "nested too deeply"},
        {"cycle", cycle, "reference cycle"},
        {"expansion", binaryPlist(laughs, 0), "too many objects"},
        {"offset", badOffset, "offset"},
        {"reference", badRef, "missing object"},
        {"length", longString, "beyond"},
        {"truncated", truncated, "not a binary property list"},
        {"malformed xml", "<plist><dict><key>a</key></plist>", "malformed"},
        {"not xml", "hello", "malformed"},
        {"empty", "", "no data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // The reason is checked as well as the refusal, so a case stopped by the wrong guard
            // fails too.
            EXPECT_NE(e.localizedDescription().find(c.reason), std::string::npos) << e.localizedDescription();
            EXPECT_EQ(e.code(), PropertyListSerialization::kPropertyListErrorCode);
        }
    }
}

TEST(PropertyList, SizeLimitIsCheckedBeforeReading) {
    testsupport::ScratchDir dir;
    // The content is only spaces and no property list either, so the reason "too large" shows that
    // the size was looked at first.
    std::string path = dir.write("big.plist", std::string(2048, ' '));
    PropertyListReadLimits limits;
    limits.maximumSize = 1024;
    try {
        PropertyListSerialization::propertyList(URL(path), nullptr, limits);
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_NE(e.localizedDescription().find("too large"), std::string::npos);
    }
    std::string error;
    // This reader reports failure by an empty result and a text instead of throwing.
    EXPECT_FALSE(dictionaryWithContentsOf(URL(dir.path("missing.plist")), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(dictionaryWithContentsOf(URL(dir.root().string()), &error));  // a folder
    // A valid property list, so the refusal below concerns only the kind of its top level.
    dir.write("array.plist", xml(PlistValue(PlistArray{PlistValue(1)})));
    EXPECT_FALSE(dictionaryWithContentsOf(URL(dir.path("array.plist")), &error));
    EXPECT_EQ(error, "the top level is not a dictionary");
}

TEST(AtomicWrite, ReplacesWholeFilesAndLeavesNothingBehindOnFailure) {
    testsupport::ScratchDir dir;
    const URL file(dir.path("bank.plist"));
    writePropertyList(PlistValue(PlistDictionary{{"v", PlistValue(1)}}), file);
    writePropertyList(PlistValue(PlistDictionary{{"v", PlistValue(2)}}), file);
    EXPECT_EQ(*dictionaryWithContentsOf(file), (PlistDictionary{{"v", PlistValue(2)}}));
    EXPECT_EQ(std::filesystem::status(file.path()).permissions() & std::filesystem::perms::owner_read,
              std::filesystem::perms::owner_read);

    // A destination that cannot be replaced (a folder with content) and a missing folder.
    dir.write("folder/keep", "x");
    // A folder with content cannot be replaced by a rename, so the write fails late, when a
    // temporary file may already exist. The next case fails early, as its folder is missing.
    EXPECT_THROW(writePropertyList(PlistValue(PlistDictionary{}), URL(dir.path("folder"))), Error);
    EXPECT_EQ(testsupport::readBytes(dir.path("folder/keep")), "x");
    EXPECT_THROW(writePropertyList(PlistValue(PlistDictionary{}), URL(dir.path("none/x.plist"))), Error);
    // Lists the whole scratch folder after both failures: a leftover temporary file would be a
    // third name.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"bank.plist", "folder"}));
    // Temporary names start with a dot and carry ".tmp-" and a suffix after the real name, which
    // lets them be told from finished files.
    EXPECT_TRUE(isAtomicWriteTemporaryName(".bank.plist.tmp-a1B2c3"));
    EXPECT_FALSE(isAtomicWriteTemporaryName("bank.plist"));
}

TEST(FileLock, ExcludesOtherProcessesAndNestsWithinOne) {
    testsupport::ScratchDir dir;
    const std::string path = dir.path(".lock");
    // One pipe for each direction. The child reports 'L' once it has the lock, waits for a byte,
    // unlocks and reports 'U', so neither side depends on timing.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    // The child uses no test assertions, since a failure recorded here would be lost to the
    // parent. It reports through the pipe and its exit status instead.
    if (child == 0) {
        FileLock lock(path);
        char c = lock.lock() ? 'L' : 'E';
        (void)!write(toParent[1], &c, 1);
        (void)!read(toChild[0], &c, 1);
        lock.unlock();
        c = 'U';
        (void)!write(toParent[1], &c, 1);
        // Leaves without running destructors or exit handlers, so the scratch folder and the test
        // framework's state stay the parent's business.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    {
        FileLock mine(path);
        // The child still holds the lock. The same object is tried again below, so a failed
        // attempt must leave it usable.
        EXPECT_FALSE(mine.tryLock());
        c = 'g';
        ASSERT_EQ(write(toChild[1], &c, 1), 1);
        ASSERT_EQ(read(toParent[0], &c, 1), 1);
        EXPECT_EQ(c, 'U');
        EXPECT_TRUE(mine.tryLock());
        FileLock nested(path);  // the same process: shares the lock
        EXPECT_TRUE(nested.tryLock());
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The lock file cannot be created in a missing folder, and lock() answers false rather than
    // throwing.
    FileLock missing(dir.path("no/such/.lock"));
    EXPECT_FALSE(missing.lock());
}

TEST(FileLock, OtherSpellingsOfOneFileAreOneLock) {
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.path("sub"));
    std::filesystem::create_symlink(dir.path("sub"), dir.path("link"));
    FileLock outer(dir.path("sub/.lock"));
    ASSERT_TRUE(outer.lock());
    // The spellings differ by a doubled slash, a "." step and a symbolic link, so comparing path
    // texts would not show that they mean one file.
    for (const char* spelling : {"sub//.lock", "sub/./.lock", "link/.lock"}) {
        FileLock nested(dir.path(spelling));
        EXPECT_TRUE(nested.tryLock()) << spelling;  // two descriptors would lock each other out
    }
}

TEST(AtomicWriteBatch, FilesAppearTogetherAtTheCommitAndNoneWithout) {
    testsupport::ScratchDir dir;
    // The write knows nothing of batches: the same call takes effect at once when none is open and
    // is held back while one is.
    auto write = [&](const std::string& name, const std::string& text) {
        writeAtomically(URL(dir.path(name)), text.data(), text.size());
    };
    write("kept", "old");
    {
        AtomicWriteBatch batch;
        write("kept", "new");
        write("added", "one");
        write("added", "two");  // the later write of a file wins
        {
            AtomicWriteBatch inner;  // joins the outer batch
            write("inner", "x");
            // The inner commit publishes nothing by itself, as the check for "inner" below shows.
            // Its file appears with the outer commit.
            inner.commit();
        }
        EXPECT_EQ(testsupport::readBytes(dir.path("kept")), "old");  // readers see the old files
        EXPECT_FALSE(std::filesystem::exists(dir.path("inner")));
        batch.commit();
    }
    EXPECT_EQ(testsupport::readBytes(dir.path("kept")), "new");
    EXPECT_EQ(testsupport::readBytes(dir.path("added")), "two");
    EXPECT_EQ(testsupport::readBytes(dir.path("inner")), "x");
    {
        // Goes out of scope without a commit, which drops both the replacement of "kept" and the
        // new file "never".
        AtomicWriteBatch abandoned;
        write("kept", "lost");
        write("never", "y");
    }
    EXPECT_EQ(testsupport::readBytes(dir.path("kept")), "new");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"added", "inner", "kept"}));  // no temporary file left
}

TEST(StorageFolders, OverridesAndXDGDefaults) {
    auto& folders = StorageFolders::shared();
    // The folders object is shared, so overrides left by other tests are cleared before the
    // defaults are checked.
    folders.reset();
    ::setenv("XDG_CACHE_HOME", "/xdg/cache", 1);
    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(folders.cachesDirectory().path(), "/xdg/cache/" + folders.applicationName());
    EXPECT_EQ(folders.containerURL("group.x").path(), "/xdg/data/group.x");
    EXPECT_EQ(folders.presetStoreDirectory().path(), "/xdg/data/" + folders.applicationGroupIdentifier() + "/Presets");
    ::setenv("XDG_CACHE_HOME", "relative", 1);  // ignored, as XDG says
    // A relative path counts as unset, so the default below the home folder is used.
    EXPECT_NE(folders.cachesDirectory().path().find("/.cache/"), std::string::npos);
    // From here on explicit settings are in force, and they win over the environment variables
    // still set.
    folders.setCachesDirectory("/c");
    folders.setDocumentsDirectory("/d");
    folders.setContainersRoot("/g");
    EXPECT_EQ(urls(SearchPathDirectory::cachesDirectory).front().path(), "/c");
    EXPECT_EQ(urls(SearchPathDirectory::documentDirectory).front().path(), "/d");
    // The preset store follows the containers root until it is given a folder of its own below.
    EXPECT_EQ(folders.presetStoreDirectory().path(), "/g/" + folders.applicationGroupIdentifier() + "/Presets");
    folders.setPresetStoreDirectory("/s");
    EXPECT_EQ(folders.presetStoreDirectory().path(), "/s");
    folders.reset();
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_DATA_HOME");

    struct Case {
        const char* env;
        const char* dirs;
        const char* expected;
    } cases[] = {{nullptr, "", "/home/u/Documents"},
                 {nullptr, "# c\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/u/Docs"},
                 {nullptr, "XDG_DOCUMENTS_DIR=\"/data/docs\"", "/data/docs"},
                 {nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/\"", "/home/u/Documents"},
                 {"/env/docs", "XDG_DOCUMENTS_DIR=\"/data/docs\"", "/env/docs"}};
    // The environment value wins over the file, and $HOME in the file stands for the first
    // argument. A line naming just the home folder counts as no choice, so "$HOME/" gives
    // /home/u/Documents. A comment line is skipped.
    for (const auto& c : cases) EXPECT_EQ(xdgDocumentsDirectory("/home/u", c.env, c.dirs), c.expected) << c.dirs;
}

TEST(StorageFolders, TheUserFolderSettingsAreReadOnlyFromASmallFile) {
    testsupport::ScratchDir config;
    const std::string dirs = config.path("user-dirs.dirs");
    const char* home = std::getenv("HOME");
    const std::string fallback = std::string(home ? home : "/tmp") + "/Documents";
    ::setenv("XDG_CONFIG_HOME", config.root().c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    // Drops any documents folder set earlier, which would otherwise hide what the settings file
    // says.
    StorageFolders::shared().reset();
    struct Case {
        const char* what;
        // Builds the file when the case's turn comes, because the cases share one path.
        std::function<void()> make;
        std::string expected;
        const char* told;  // a part of the printed reason; none for a file read
    };
    const std::vector<Case> cases = {
        {"a small file", [&] { config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n"); }, "/data/docs", nullptr},
        // Sparse: the line first, then more than such a file holds.
        {"a file too large", [&] {
             config.write("user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/docs\"\n");
             // Grows the file to 1,048,576 bytes. The valid line stays at its start, so a reader
             // that took just the beginning would answer /data/docs and fail the case.
             std::filesystem::resize_file(dirs, 1 << 20);
         }, fallback, "is too large"},
        // A FIFO is never opened for reading: no wait for a writer that never comes.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0); }, fallback, "is not a regular file"},
        {"no file", [] {}, fallback, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // mkfifo() fails if the name exists, and the last case needs it to be gone.
        std::filesystem::remove(dirs);
        c.make();
        // Made anew for each case after its file is built, so the counts below cover only what
        // this lookup prints.
        CapturingConsole console;
        EXPECT_EQ(urls(SearchPathDirectory::documentDirectory).front().path(), c.expected);
        if (c.told)
            EXPECT_EQ(console.count(c.told), 1u);
        else
            EXPECT_TRUE(console.lines().empty());
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Console, CapturesPrintedLinesInnermostFirst) {
    CapturingConsole outer;
    print("one");
    {
        CapturingConsole inner;
        print("two");
        EXPECT_EQ(inner.lines(), (std::vector<std::string>{"two"}));
    }
    print("three two");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "three two"}));
    // count() looks for the text within lines, so "three two" matches. The result is 1 because the
    // line "two" went to the inner console and was not passed on.
    EXPECT_EQ(outer.count("two"), 1u);
}
