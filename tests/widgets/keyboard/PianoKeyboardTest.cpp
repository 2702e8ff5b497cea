/*
 * Drives a PianoKeyboard through its calls and through synthetic mouse and touch events, then
 * checks the notes it reports, its key rectangles and the pixels it paints. Most cases start from
 * Keyboard25, whose delegate writes every callback as text into one ordered log, so a whole
 * gesture can be compared with a single list. The fixture lays the keyboard out by hand and then
 * empties the log, so a case sees only what its own steps cause. Later cases cover latching, note
 * labels, the rendered key images and the dark mode variant, where the moment of the next layout
 * decides what is visible.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "widgets/keyboard/PianoKeyboard.h"

using namespace faro;

namespace {

// The number in each entry is the key's position from the left, counted from 0, not its MIDI note.
// With the octave at 48, note 52 is logged as "down 4".
struct Recorder : PianoKeyboardDelegate {
    std::vector<std::string> log;
    void pianoKeyDown(int i) override { log.push_back("down " + std::to_string(i)); }
    void pianoKeyUp(int i) override { log.push_back("up " + std::to_string(i)); }
};

// One device serves the whole run, so the press, move and release of a finger, sent as separate
// sequences, all come from the same device.
QPointingDevice* touchScreen() {
    static QPointingDevice* device = QTest::createTouchDevice();
    return device;
}

// The image has one pixel per point, so pixel coordinates equal widget coordinates. DrawChildren
// without the window background leaves unpainted places transparent, which the checks of the gaps
// between keys depend on.
QImage shot(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// 25 keys from C3 over 300 × 100: 15 white keys of 20 points.
struct Keyboard25 {
    PianoKeyboard kb{QRectF(0, 0, 300, 100)};
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    Keyboard25() {
        // The fixture keeps its own pointer to the recorder, because the tests read the log
        // through it.
        kb.delegate = rec;
        kb.setOctave(48);
        kb.setNumberOfKeys(25);
        kb.show();
        // Keys exist only after a layout, so it is run directly here instead of waiting for the
        // event loop.
        kb.layoutSubviews();
        // Set-up may already have reported key events; without this the exact log comparisons and
        // the counts of 25 would include them.
        rec->log.clear();
    }
};

}  // namespace

TEST(NoteNames, NamesAndNumbers) {
    EXPECT_EQ(Note::name(60, true), "C4");
    EXPECT_EQ(Note::name(61, true), "C#4");
    EXPECT_EQ(Note::name(61, false), "Db4");
    EXPECT_EQ(Note::name(0, false), "C-1");
    EXPECT_EQ(Note::name(127, true), "G9");
    // Well-formed names follow (octave + 1) × 12 plus the step, so C4 is 5 × 12 = 60. The
    // malformed ones pin the fallbacks: H4 gives the same number as C4, a missing octave gives 12,
    // and C10, which would be 132 and above the MIDI range, gives 12 too.
    const std::pair<const char*, int> numbers[] = {{"C4", 60}, {"C#4", 61}, {"Db4", 61}, {"C-1", 0}, {"A#-1", 10},
                                                   {"G9", 127}, {"H4", 60},  {"C", 12},    {"C10", 12}, {"", 12}};
    for (const auto& [name, number] : numbers) EXPECT_EQ(Note::midiNumber(name), number) << name;
}

TEST(KeyboardLayout, KeyCountsAndBlackKeySettings) {
    PianoKeyboard kb(QRectF(0, 0, 300, 100));
    EXPECT_FALSE(kb.keyIsDown(0)) << "no keys before the first layout";
    // The count is held within 12 to 61: 5 is raised, 100 is lowered and 25 passes unchanged.
    for (auto [set, got] : {std::pair{5, 12}, {100, 61}, {25, 25}}) {
        kb.setNumberOfKeys(set);
        EXPECT_EQ(kb.numberOfKeys(), got);
    }
    EXPECT_EQ(kb.keyCornerRadius(), 0);
    // The setter converts its argument instead of storing it, so reading a height and setting it
    // again changes it: 7 reads back as 0.6, but setting 0.6 gives 0.3. A negative argument ends
    // at 0.25.
    for (auto [set, got] : {std::pair{7.0f, 0.6f}, {7.5f, 0.65f}, {-3.0f, 0.25f}, {0.6f, 0.3f}}) {
        kb.setBlackKeyHeight(set);
        EXPECT_FLOAT_EQ(kb.blackKeyHeight(), got) << set;
    }
    kb.setBlackKeyWidth(2);
    EXPECT_FLOAT_EQ(kb.blackKeyWidth(), 0.6f);
    // The radius read 0 before the setters ran. No layout is requested in between, so the new
    // value must not wait for one.
    EXPECT_FLOAT_EQ(float(kb.keyCornerRadius()), 4.8f);
}

TEST(KeyboardLayout, WhiteAndBlackKeyRectanglesAsDrawn) {
    Keyboard25 k;
    EXPECT_EQ(k.kb.whiteKeyCount(), 15);
    auto last = k.kb.key(24);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->noteNumber, 72);
    EXPECT_EQ(last->type, PianoKeyType::white);
    // The fifteenth white key's slot starts at 14 × 20 = 280. The drawn frame is inset 1.5 points
    // on the left and is 2 points narrower than the slot, which makes the gap between neighbours.
    EXPECT_EQ(last->imageLayer->frame, QRectF(281.5, 0, 18, 99));
    EXPECT_FALSE(k.kb.key(25)) << "the slot after the last key stays empty";
    // Positions just outside both ends must be answered as not down.
    EXPECT_FALSE(k.kb.keyIsDown(-1));
    EXPECT_FALSE(k.kb.keyIsDown(25));
    // C#: 12 wide (0.6 × 20), 60 high, its left edge 0.1 × 12 left of centre over the boundary at 20.
    const QRectF cSharp = k.kb.key(1)->imageLayer->frame;
    // Half the width plus the lean is 6 + 1.2 = 7.2, and the 1-point inset puts the left edge at
    // 13.8. The inset on both sides turns the width of 12 into 10.
    EXPECT_NEAR(cSharp.left(), 20 - 7.2 + 1, 1e-4);
    EXPECT_NEAR(cSharp.width(), 10, 1e-4);
    EXPECT_NEAR(cSharp.height(), 60, 1e-4);
    // D# leans the other way: 6 - 1.2 = 4.8 left of the boundary at 40, so it starts at 36.2.
    EXPECT_NEAR(k.kb.key(3)->imageLayer->frame.left(), 40 - 4.8 + 1, 1e-4);

    const QImage image = shot(k.kb);
    EXPECT_EQ(image.pixelColor(10, 80), QColor(Qt::white)) << "a white key's middle";
    EXPECT_EQ(qAlpha(image.pixel(20, 80)), 0) << "the 2-point gap between white keys";
    EXPECT_EQ(qAlpha(image.pixel(1, 80)), 0);
    // Column 18 lies inside C#, which spans 13.8 to 23.8, and over the first white key as well.
    // Going down it therefore passes from black to white at y = 60.
    const QColor black = image.pixelColor(18, 5);
    EXPECT_LT(black.red(), 40) << "the black key lies over the white ones";
    EXPECT_LT(image.pixelColor(18, 58).red(), 120) << "the black key's front edge";
    EXPECT_GT(image.pixelColor(18, 63).red(), 200) << "the white key below it";
}

TEST(KeyboardHighlights, DarkenOnWhiteLightenOnBlackAndWhatSurvivesAReset) {
    Keyboard25 k;
    // Keys are addressed by MIDI note here, so 48 is the leftmost key. The last argument decides
    // whether a later reset may clear the highlight.
    k.kb.highlightKey(48, QColor(Qt::red), false, false);
    QImage image = shot(k.kb);
    EXPECT_EQ(image.pixelColor(10, 80), QColor(Qt::red));
    k.kb.highlightKeys(std::vector<int>{49}, QColor(Qt::red), false);
    image = shot(k.kb);
    // Darkening a black key with red would leave it black, so a bright red shows that the colour
    // was lightened onto it. Limits are used because the key's own shading mixes in.
    const QColor onBlack = image.pixelColor(18, 5);
    EXPECT_GT(onBlack.red(), 240);
    EXPECT_LT(onBlack.green(), 80);
    EXPECT_EQ(image.pixelColor(10, 80), QColor(Qt::red)) << "made with resets false";
    // Clears the highlight on 49, while the one on 48, made with resets false, stays.
    k.kb.reset(false);
    image = shot(k.kb);
    EXPECT_EQ(image.pixelColor(10, 80), QColor(Qt::red));
    EXPECT_LT(image.pixelColor(18, 5).red(), 40);
    // Highlighting the key again with resets true replaces the earlier setting, so the next reset
    // can clear it.
    k.kb.highlightKey(48, QColor(Qt::red), false, true);
    k.kb.reset(true);
    EXPECT_EQ(shot(k.kb).pixelColor(10, 80), QColor(Qt::white));
    EXPECT_EQ(k.rec->log.size(), 25u) << "reset with didPlay reports every key up";
    k.rec->log.clear();
    k.kb.highlightKeys(std::vector<std::string>{"C3", "E3"}, QColor(Qt::blue), true);
    // The first 25 entries are key-up reports from the reset that highlightKeys performs before it
    // plays, so the new notes start at index 25.
    EXPECT_EQ(k.rec->log[25], "down 0");
    EXPECT_EQ(k.rec->log[26], "down 4");
}

TEST(KeyboardTouches, BlackWinsGapsHitNothingAndSlidesReportInKeyOrder) {
    Keyboard25 k;
    // The point is inside both C and C#; only the black key may answer.
    QTest::mousePress(&k.kb, Qt::LeftButton, {}, {18, 10});
    QTest::mouseRelease(&k.kb, Qt::LeftButton, {}, {18, 10});
    EXPECT_EQ(k.rec->log, (std::vector<std::string>{"down 1", "up 1"}));
    k.rec->log.clear();
    // Below the black keys, x = 20 falls between the first two white frames, so no key is hit.
    QTest::mousePress(&k.kb, Qt::LeftButton, {}, {20, 80});
    QTest::mouseRelease(&k.kb, Qt::LeftButton, {}, {20, 80});
    EXPECT_TRUE(k.rec->log.empty());
    // Key 5 is F (x 60...80), key 4 is E (40...60).
    QTest::mousePress(&k.kb, Qt::LeftButton, {}, {70, 80});
    QTest::mouseMove(&k.kb, {50, 80});
    QTest::mouseRelease(&k.kb, Qt::LeftButton, {}, {50, 80});
    // One move changes two keys, and the changes come out by key position, not with the release
    // first: "down 4" precedes "up 5".
    EXPECT_EQ(k.rec->log, (std::vector<std::string>{"down 5", "down 4", "up 5", "up 4"}));
}

TEST(KeyboardTouches, TwoFingersHoldOneKeyUntilBothLeave) {
    Keyboard25 k;
    QTest::touchEvent(&k.kb, touchScreen()).press(1, QPoint(8, 80));
    // Finger 1 is listed as stationary so that the event carries both touches. The second finger
    // lands on a key that is already down and must not report it again.
    QTest::touchEvent(&k.kb, touchScreen()).stationary(1).press(2, QPoint(12, 85));
    QTest::touchEvent(&k.kb, touchScreen()).release(1, QPoint(8, 80)).stationary(2);
    EXPECT_EQ(k.rec->log, (std::vector<std::string>{"down 0"}));
    EXPECT_EQ(k.kb.keyIsDown(0), true);
    QTest::touchEvent(&k.kb, touchScreen()).release(2, QPoint(12, 85));
    EXPECT_EQ(k.rec->log, (std::vector<std::string>{"down 0", "up 0"}));
    // A chord of two fingers, one sliding off to a neighbour.
    k.rec->log.clear();
    QTest::touchEvent(&k.kb, touchScreen()).press(3, QPoint(10, 80)).press(4, QPoint(90, 80));
    QTest::touchEvent(&k.kb, touchScreen()).move(3, QPoint(30, 80)).stationary(4);
    QTest::touchEvent(&k.kb, touchScreen()).release(3, QPoint(30, 80)).release(4, QPoint(90, 80));
    // The slide from C to D gives "up 0" before "down 2", since position 0 comes first. Releasing
    // both fingers in one event likewise gives "up 2" before "up 7".
    EXPECT_EQ(k.rec->log,
              (std::vector<std::string>{"down 0", "down 7", "up 0", "down 2", "up 2", "up 7"}));
}

TEST(KeyboardTouches, NoNoteStaysOnWhenTouchesAreLost) {
    struct Case {
        const char* what;
        std::function<void(PianoKeyboard&)> lose;
    };
    const Case cases[] = {
        {"touch cancel",
         [](PianoKeyboard& kb) {
             // The cancel event carries no touch points, so the keyboard has to release what it
             // remembers, not what the event lists.
             QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
             QApplication::sendEvent(&kb, &cancel);
         }},
        {"hidden", [](PianoKeyboard& kb) { kb.hide(); }},
        {"window lost", [](PianoKeyboard& kb) {
             QWidget other;
             other.show();
             QApplication::setActiveWindow(&other);
             // Sent by hand, so the case doesn't depend on the window system delivering the change
             // itself.
             QEvent change(QEvent::ActivationChange);
             QApplication::sendEvent(&kb, &change);
         }},
        {"relayout", [](PianoKeyboard& kb) { kb.setNumberOfKeys(24); }},
    };
    for (const auto& c : cases) {
        Keyboard25 k;
        // Makes the keyboard the active window first, so that the "window lost" case has something
        // to lose.
        QApplication::setActiveWindow(&k.kb);
        QTest::touchEvent(&k.kb, touchScreen()).press(7, QPoint(10, 80)).press(8, QPoint(18, 10));
        ASSERT_EQ(k.rec->log.size(), 2u) << c.what;
        c.lose(k.kb);
        std::vector<std::string> expected{"down 0", "down 1", "up 0", "up 1"};
        EXPECT_EQ(k.rec->log, expected) << c.what;
        // Comparing with an optional that holds true lets both an up key and no answer pass.
        EXPECT_NE(k.kb.keyIsDown(0), std::optional<bool>(true)) << c.what;
        // Lifts both fingers on the shared device so they don't carry over into the next case. The
        // log is not checked after this.
        QTest::touchEvent(&k.kb, touchScreen()).release(7, QPoint(10, 80)).release(8, QPoint(18, 10));
    }
}

TEST(KeyboardLatch, TapsToggleAndLeavingLatchReportsEveryKey) {
    Keyboard25 k;
    k.kb.setLatch(true);
    // Turning latch on reports every key up once, from left to right, though nothing was held.
    EXPECT_EQ(k.rec->log.size(), 25u);
    EXPECT_EQ(k.rec->log.front(), "up 0");
    EXPECT_EQ(k.rec->log.back(), "up 24");
    k.rec->log.clear();
    // Kept to show that the second tap restores the very image the key had before the first.
    const auto before = k.kb.key(0)->imageLayer->contents;
    QTest::mouseClick(&k.kb, Qt::LeftButton, {}, {10, 80});
    EXPECT_EQ(k.rec->log, (std::vector<std::string>{"down 0"}));
    EXPECT_EQ(k.kb.key(0)->imageLayer->contents, k.kb.key(0)->downImage) << "the down image stays after release";
    QTest::mouseClick(&k.kb, Qt::LeftButton, {}, {10, 80});
    EXPECT_EQ(k.rec->log, (std::vector<std::string>{"down 0", "up 0"}));
    EXPECT_EQ(k.kb.key(0)->imageLayer->contents, before);
    // Leaves the key latched down, so that leaving latch mode has a held key to release.
    QTest::mouseClick(&k.kb, Qt::LeftButton, {}, {10, 80});
    k.rec->log.clear();
    k.kb.toggleLatch();
    EXPECT_EQ(k.rec->log.size(), 25u) << "each key once, the latched one included";
    EXPECT_FALSE(k.kb.latch);
}

TEST(KeyboardLabels, LabelsNotesAndAccessibility) {
    PianoKeyboard kb(QRectF(0, 0, 300, 100));
    // Labels are stored by MIDI note and set before the octave, so the leftmost key, note 48,
    // picks up C3 at layout.
    for (int n = 0; n < 128; ++n) kb.setLabel(n, Note::name(n, false));
    // No such note exists; the call must be harmless.
    kb.setLabel(200, "x");
    kb.setOctave(48);
    kb.setNumberOfKeys(25);
    kb.show();
    kb.layoutSubviews();
    auto white = kb.key(0);
    ASSERT_TRUE(white->noteLayer);
    EXPECT_EQ(white->noteLayer->string, "C3");
    const double h = white->imageLayer->frame.height();
    // The white frame is 99 high, so the 10-point label starts at 79 and ends 10 points above the
    // bottom.
    EXPECT_EQ(white->noteLayer->frame, QRectF(5, h - 10 - 10, 10, 10));
    EXPECT_TRUE(white->noteLayer->backgroundColor.has_value());
    auto black = kb.key(1);
    ASSERT_TRUE(black->noteLayer);
    EXPECT_EQ(black->noteLayer->string, "Db3");
    EXPECT_FALSE(black->noteLayer->backgroundColor.has_value());
    // 60 / 1.25 is 48, and taking off 6 and 20 leaves a top of 22.
    EXPECT_NEAR(black->noteLayer->frame.top(), 60 / 1.25 - 6 - 20, 1e-4);
    // The count equals the 15 white keys, so black keys add no element.
    ASSERT_EQ(kb.accessibilityElements().size(), 15u);
    EXPECT_EQ(kb.accessibilityElements()[0].identifier, std::optional<std::string>("C3"));
    // A grey disc drawn near the white key's bottom.
    const QImage image = shot(kb);
    // The disc covers y 79 to 89, so row 84 runs through its middle.
    const QColor disc = image.pixelColor(10, int(h - 15));
    EXPECT_LT(disc.red(), 200);

    kb.toggleShowNotes();
    EXPECT_FALSE(kb.key(0)->noteLayer);
    EXPECT_TRUE(kb.accessibilityElements().empty());

    // Keys whose notes fall outside 0...127 get no label and still play.
    PianoKeyboard high(QRectF(0, 0, 300, 100));
    for (int n = 0; n < 128; ++n) high.setLabel(n, Note::name(n, false));
    high.setOctave(120);
    high.show();
    high.layoutSubviews();
    // The first key is note 120, so key 7 is 127, the last valid note, and key 8 is 128.
    EXPECT_TRUE(high.key(7)->noteLayer);
    EXPECT_FALSE(high.key(8)->noteLayer);
    EXPECT_TRUE(high.key(8));
}

TEST(KeyImages, RenderedDefaults) {
    // An odd size gives an exact centre pixel at (10, 10), away from the shaded edges.
    auto up = makeKeyImage(false, false, 60, {21, 21}, 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->bitmap().size(), QSize(21, 21));
    EXPECT_LT(qAlpha(up->bitmap().pixel(10, 10)), 10) << "clear in the middle";
    EXPECT_GT(qAlpha(up->bitmap().pixel(0, 0)), 20) << "shaded towards the edges";
    auto d60 = makeKeyImage(false, true, 60, {21, 21}, 0), d67 = makeKeyImage(false, true, 67, {21, 21}, 0);
    EXPECT_EQ(d60->bitmap().pixelColor(3, 3), d67->bitmap().pixelColor(3, 3)) << "a grey whatever the note";
    const QColor tint = d60->bitmap().pixelColor(10, 10);
    EXPECT_EQ(tint.red(), tint.blue());
    EXPECT_FALSE(makeKeyImage(true, false, 61, {0, 0}, 0));

    PianoKeyboard kb(QRectF(0, 0, 300, 0));  // zero height: black keys without images
    kb.show();
    kb.layoutSubviews();
    ASSERT_TRUE(kb.key(1));
    // The key still has an image object, only without a bitmap, so painting code has to ask
    // hasBitmap and not just test the pointer.
    EXPECT_FALSE(kb.key(1)->upImage->hasBitmap());
}

TEST(DarkModeKeyboard, ChoosesAnImageSetAtTheNextLayout) {
    auto img = [](QColor c) {
        QImage i(21, 21, QImage::Format_ARGB32_Premultiplied);
        i.fill(c);
        return platform::UIImage::make(i);
    };
    auto darkWhite = img(QColor(48, 48, 48)), lightWhite = img(QColor(250, 245, 230));
    // The values take effect in the order listed: both images are in place before darkMode picks
    // one. The second half of this test lists darkMode first.
    auto fromFile = platform::instantiateFromInterface<PianoKeyboardDarkMode>(
        {{"whiteKeyUpDarkModeImage", darkWhite}, {"whiteKeyUpLightModeImage", lightWhite}, {"darkMode", true}});
    fromFile->resize(300, 100);
    fromFile->show();
    fromFile->layoutSubviews();
    EXPECT_EQ(fromFile->key(0)->upImage, darkWhite);
    EXPECT_EQ(shot(*fromFile).pixelColor(10, 50), QColor(48, 48, 48));
    fromFile->setDarkMode(false);
    EXPECT_EQ(fromFile->key(0)->upImage, darkWhite) << "not before the next layout";
    fromFile->layoutSubviews();
    EXPECT_EQ(fromFile->key(0)->upImage, lightWhite);
    EXPECT_NE(fromFile->key(1)->upImage, nullptr) << "black keys fall back to rendered images";
    EXPECT_TRUE(fromFile->key(1)->upImage->hasBitmap());

    auto early = platform::instantiateFromInterface<PianoKeyboardDarkMode>(
        {{"darkMode", true}, {"whiteKeyUpDarkModeImage", darkWhite}});
    early->resize(300, 100);
    early->show();
    early->layoutSubviews();
    EXPECT_NE(early->key(0)->upImage, darkWhite) << "images set after darkMode wait for it";
    early->setDarkMode(true);
    early->layoutSubviews();
    EXPECT_EQ(early->key(0)->upImage, darkWhite) << "setting the same value copies again";
}
