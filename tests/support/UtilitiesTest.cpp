/*
 * Exercises the small helpers for bundle information, timing, alerts, text, dates, localisation
 * and colours, mostly through tables of inputs and expected results. Tests that touch the bundle
 * or the console use the fixture, which installs a known bundle and clears it again; the pure text
 * and colour tests need no setup and stand alone. Callbacks are stored or recorded, so a test
 * decides when they run and then checks what they reported.
 */
#include <regex>

#include "platform/foundation/Console.h"
#include "support/AppInfo.h"
#include "support/Colour.h"
#include "support/Text.h"
#include "tests/support/SupportFixture.h"

using namespace support;

namespace {

class UtilitiesTest : public testsupport::SupportTest {};

TEST_F(UtilitiesTest, BundleInformationFallsBackWhenKeysAreMissing) {
    EXPECT_EQ(appName(), "Synth");
    EXPECT_EQ(versionAndBuild(), "1.2(34)");
    platform::Bundle::main().clear();
    EXPECT_EQ(appName(), "Unknown App");
    EXPECT_EQ(releaseVersionNumber(), "");
    // The brackets come from the format itself and stay when both the version and the build are
    // empty.
    EXPECT_EQ(versionAndBuild(), "()");
    platform::Bundle::main().setObject("CFBundleName", true);  // not text
    EXPECT_EQ(appName(), "Unknown App");
    EXPECT_FALSE(getOSVersion().empty());
    EXPECT_FALSE(deviceModel().empty());
}

TEST_F(UtilitiesTest, MeasureHandsOverTheElapsedTimeOnceTheBlockCompletes) {
    std::function<void()> finish;
    double elapsed = -1;
    // This block only stores its completion, so measure returns with the timing still open. The
    // start value -1 cannot be a measured time, which tells "not reported yet" apart from a very
    // short run.
    measure([&](std::function<void()> done) { finish = done; }, [&](double s) { elapsed = s; });
    EXPECT_EQ(elapsed, -1);
    finish();
    EXPECT_GE(elapsed, 0);
    platform::CapturingConsole console;
    measure("load", [](std::function<void()> done) { done(); });
    ASSERT_EQ(console.lines().size(), 1u);
    // rfind with position 0 is a prefix test; the time after the label differs from run to run.
    EXPECT_EQ(console.lines()[0].rfind("load - time: ", 0), 0u);
}

// Keeps each alert instead of showing it, so a test can run the button handlers later and in its
// own order.
struct RecordingAlerts : AlertPresenter {
    std::vector<Alert> shown;
    void present(const Alert& alert) override { shown.push_back(alert); }
};

TEST_F(UtilitiesTest, AlertsHaveOneOrTwoButtonsThatReportTheTappedOne) {
    RecordingAlerts alerts;
    std::vector<std::string> tapped;
    alerts.presentAlert("T", "M", "OK", std::nullopt, [&](const AlertAction& a) { tapped.push_back(a.title); });
    alerts.presentAlert("T", "M", "Yes", std::string("No"), [&](const AlertAction& a) { tapped.push_back(a.title); });
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].actions.size(), 1u);
    ASSERT_EQ(alerts.shown[1].actions.size(), 2u);
    // The second alert is answered first, so the recorded order shows that titles arrive by tap
    // and not by the order of presentation.
    alerts.shown[1].actions[1].handler();
    alerts.shown[0].actions[0].handler();
    EXPECT_EQ(tapped, (std::vector<std::string>{"No", "OK"}));
}

TEST(TextUtilities, IntegerReadsOnlyWholeDecimalNumbers) {
    // Signs are accepted, but blanks, fractions and trailing letters make the whole text fail.
    // Both ends of the 64-bit range are read, and one step beyond either end gives no value
    // instead of a clamped one.
    struct Case {
        std::string text;
        std::optional<int64_t> value;
    } cases[] = {{"+42", 42}, {"-7", -7}, {"0", 0}, {" 4 2", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
                 {"4.2", std::nullopt}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", std::nullopt}, {"-9223372036854775809", std::nullopt}, {"12a", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(integer(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextUtilities, RandomStringsUseOnlyTheirAlphabet) {
    struct Case {
        RandomType type;
        std::string pattern;
    } cases[] = {{RandomType::full, "[a-zA-Z0-9]{10}"},
                 {RandomType::onlyLetters, "[a-zA-Z]{10}"},
                 {RandomType::onlyLowercasedLetters, "[a-z]{10}"},
                 {RandomType::onlyUppercasedLetters, "[A-Z]{10}"}};
    // regex_match must cover the whole string, so the pattern checks the length of 10 as well as
    // the letters.
    for (const auto& c : cases) EXPECT_TRUE(std::regex_match(randomString(10, c.type), std::regex(c.pattern)));
    EXPECT_EQ(randomString(0), "");
    EXPECT_EQ(randomString(-3), "");
    // 26 small letters, 26 capitals and 10 digits make 62.
    EXPECT_EQ(alphabet(RandomType::full).size(), 62u);
}

TEST(TextUtilities, DataSizesUseAPointInEveryLocale) {
    NumberStyle english{'.', ','};
    NumberStyle german{',', '.'};
    // The two styles swap point and comma, yet the expected texts are the same for both. 1234567
    // bytes round to 1235 thousand, shown as "1.235 KB", and to 1.2 million, shown as "1.2 MB";
    // the point serves as group mark and as decimal mark.
    struct Case {
        uint64_t bytes;
        NumberStyle style;
        std::string kb, mb;
    } cases[] = {{1500, english, "2 KB", "0.0 MB"},
                 {1234567, english, "1.235 KB", "1.2 MB"},
                 {1234567, german, "1.235 KB", "1.2 MB"},
                 {2000000, german, "2.000 KB", "2 MB"},
                 {0, english, "Zero KB", "Zero MB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(sizeInKB(c.bytes, c.style), c.kb) << c.bytes;
        if (c.bytes != 1500) {
            EXPECT_EQ(sizeInMB(c.bytes, c.style), c.mb) << c.bytes;
        }
    }
    EXPECT_EQ(sizeInMB(1500, english), "0.1 MB");  // a non-empty count never shows as nothing
}

TEST(TextUtilities, DatePatterns) {
    // 2024-03-05 07:08:09.250 UTC
    Date date = std::chrono::system_clock::from_time_t(1709622489) + std::chrono::milliseconds(250);
    // The offset is in seconds east of UTC. For example -9000 is two and a half hours back, so
    // 07:08:09 becomes 04:38:09 with "-0230", and 19800 gives 12:38:09 with "+05:30".
    struct Case {
        std::string pattern;
        int offset;
        std::string text;
    } cases[] = {{"yyyy-MM-dd HH:mm:ss Z", 0, "2024-03-05 07:08:09 +0000"},
                 {"yyyy-MM-dd HH:mm:ss Z", 3600, "2024-03-05 08:08:09 +0100"},
                 {"yyyy-MM-dd HH:mm:ss Z", -9000, "2024-03-05 04:38:09 -0230"},
                 {"dd.MM.yy", 0, "05.03.24"},
                 {"EEE d MMM h:mm a", 0, "Tue 5 Mar 7:08 AM"},
                 {"HH:mm:ss.SSS", 0, "07:08:09.250"},
                 {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", 19800, "2024-03-05T12:38:09+05:30"},
                 {"'o''clock' HH", 0, "o'clock 07"}};
    for (const auto& c : cases) EXPECT_EQ(formatDate(date, c.pattern, c.offset), c.text) << c.pattern;
    // No offset is passed here, so only the shape of the text is checked and not its hour or zone.
    EXPECT_TRUE(std::regex_match(getString(date, "yyyy-MM-dd HH:mm:ss Z"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")));
}

TEST(TextUtilities, LocalizedTextsFallBackToEnglishOnlyForOtherLanguages) {
    Localizer l;
    // "ok" is left out of the first table on purpose of the lookups below: it can only come from
    // the second, English table, or fall through to the key itself.
    l.setTables({{"title", "Titel %@"}}, std::map<std::string, std::string>{{"title", "Title %@"}, {"ok", "OK"}});
    l.setPreferredLanguages({"de_DE"});
    EXPECT_EQ(l.localized("title", {"Synth"}), "Titel Synth");
    EXPECT_EQ(l.localized("ok"), "OK");
    EXPECT_EQ(l.localized("missing"), "missing");
    l.setPreferredLanguages({"en"});
    EXPECT_EQ(l.localized("ok"), "ok");  // an English user gets the key, as the default table says
    // An empty language list does not count as English, so the English table is used again.
    l.setPreferredLanguages({});
    EXPECT_EQ(l.localized("ok"), "OK");
    // Numbered places do not use up arguments: after %2$@ and %1$@ the plain %@ still takes the
    // first one, "a".
    EXPECT_EQ(formatWithVariables("%2$@ then %1$@, 100%%, %@", {"a", "b"}), "b then a, 100%, a");
    // Places without an argument become empty, which leaves the two blanks between them at the
    // end.
    EXPECT_EQ(formatWithVariables("%@ %@ %@", {"x"}), "x  ");
}

TEST(ColourUtilities, HexTexts) {
    // Three digits are doubled, and eight digits start with alpha: in "#80FF0000" the 80 is 128 of
    // 255 and FF is red. Five digits or an empty text give a fully transparent black.
    struct Case {
        std::string text;
        Colour colour;
    } cases[] = {{"CCCCCC", {0.8, 0.8, 0.8, 1}},
                 {"#CCCCCC", {0.8, 0.8, 0.8, 1}},
                 {"#FFF", {1, 1, 1, 1}},
                 {"#12345", {0, 0, 0, 0}},
                 {"", {0, 0, 0, 0}},
                 {"#80FF0000", {1, 0, 0, 128 / 255.0}},
                 {"#G0FF00", {0, 1, 0, 1}},     // a pair without a leading digit reads as 0
                 {"#FAFF00", {250 / 255.0, 1, 0, 1}}};
    for (const auto& c : cases) {
        Colour got = Colour::fromHexString(c.text);
        EXPECT_NEAR(got.red, c.colour.red, 1e-9) << c.text;
        EXPECT_NEAR(got.green, c.colour.green, 1e-9) << c.text;
        EXPECT_NEAR(got.blue, c.colour.blue, 1e-9) << c.text;
        EXPECT_NEAR(got.alpha, c.colour.alpha, 1e-9) << c.text;
    }
    EXPECT_EQ((Colour{1, 1, 1, 1}).hexString(), "#FFFFFF");
    // When written, alpha comes last, and it is left out when it is 1. Here 0.5 of 255 rounds to
    // 128, hex 80.
    EXPECT_EQ((Colour{1, 1, 1, 0.5}).hexString(), "#FFFFFF80");
    EXPECT_EQ(Colour::fromRGB(255, 0, 128, 1).hexString(), "#FF0080");
}

TEST(ColourUtilities, HueShiftsAreNeitherWrappedNorLimited) {
    Colour c = Colour::fromHSB(350, 50, 80, 1);
    // Hue is given in degrees, saturation and brightness in percent. The hue becomes 350 + 30 =
    // 380 and is kept, while 50 + 60 = 110 stops at 1, 80 - 90 = -10 stops at 0, and alpha 1.5
    // stops at 1.
    HSBA shifted = c.modifiedHSBA(30, 60, -90, 0.5);
    EXPECT_NEAR(shifted.hue, 380.0 / 360, 1e-9);
    EXPECT_NEAR(shifted.saturation, 1.0, 1e-9);
    EXPECT_NEAR(shifted.brightness, 0.0, 1e-9);
    EXPECT_NEAR(shifted.alpha, 1.0, 1e-9);
    // The colour itself shows the hue one turn on.
    Colour turned = c.modified(30, 0, 0, 0);
    EXPECT_NEAR(turned.hsba().hue, 20.0 / 360, 1e-6);
}

TEST(ColourUtilities, ProportionalSizes) {
    // The longer side is brought down to the length and the other follows: 400x200 shrinks by 4 to
    // 100x50, while 50x40 already fits and stays. 333x100 would be 30.03 high and comes out as 30.
    // The zero row must not divide by zero, since a NaN equals nothing and would fail the
    // comparison.
    struct Case {
        ImageSize size;
        double length;
        ImageSize expected;
    } cases[] = {{{400, 200}, 100, {100, 50}}, {{50, 40}, 100, {50, 40}}, {{200, 400}, 100, {50, 100}},
                 {{300, 300}, 100, {100, 100}}, {{333, 100}, 100, {100, 30}}, {{0, 0}, 0, {0, 0}}};
    for (const auto& c : cases) EXPECT_EQ(newSize(c.size, c.length), c.expected) << c.size.width << "x" << c.size.height;
}

}  // namespace
