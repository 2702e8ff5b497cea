// The waveform plot's resampling and drawing with short, empty and non-finite buffers, the plot
// on the main page showing the instrument's output, the dice's spin, and the root letting go of
// every page it made.
#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

#include "app/pages/FloatPlot.h"
#include "files/AmplitudeTap.h"
#include "instrument/OxalInstrument.h"
#include "platform/units/RenderDriver.h"
#include "tests/app/pages/PageFixtures.h"

using namespace tessaly;
using testsupport::pump;

// Pins the resampling rule: output i reads the input at position i * (size - 1) / n and blends the
// two neighbouring samples. Four samples into four points step by 3/4, giving positions 0, 0.75,
// 1.5 and 2.25, so the last input sample itself is not reached.
TEST(FloatPlot, ResamplesLinearlyAndKeepsThePictureWithoutSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> in;
        size_t n;
        std::vector<float> out;
    };
    // The mixed row shows that a non-finite sample is replaced before blending, not after. {nan,
    // 1, inf, 3} is read as {0, 1, 0, 3}; position 1.5 lies halfway between 1 and 0 and gives 0.5,
    // and position 2.25 is a quarter of the way from 0 to 3 and gives 0.75.
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, 4, {0, 0.75f, 1.5f, 2.25f}},
        {{2, 4}, 4, {2, 2.5f, 3, 3.5f}},
        {{0.5f}, 3, {0.5f, 0.5f, 0.5f}},  // one sample: every point
        {{0, 1, 2, 3, 4, 5, 6, 7}, 2, {0, 3.5f}},
        {{nan, 1, inf, 3}, 4, {0, 0.75f, 0.5f, 0.75f}},  // non-finite samples count as 0
        {{nan}, 2, {0, 0}},
    };
    for (const auto& c : cases) {
        // The fill of -9 is outside the range of the expected values, so a point that resample
        // leaves unwritten fails the comparison.
        std::vector<float> out(c.n, -9);
        FloatPlot::resample(c.in.data(), c.in.size(), out);
        ASSERT_EQ(out.size(), c.out.size());
        for (size_t i = 0; i < c.n; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6f) << c.in.size() << " -> " << c.n << " @" << i;
    }
    // No samples: nothing changes.
    std::vector<float> kept = {1, 2};
    FloatPlot::resample(nullptr, 0, kept);
    EXPECT_EQ(kept, (std::vector<float>{1, 2}));
    // The same rule one level up: an empty update must leave the plot's four stored points as the
    // previous update made them, so a gap in the samples does not blank the picture.
    FloatPlot plot(QRectF(0, 0, 100, 40), {}, {}, 4);
    plot.updateTexture({0, 1, 2, 3});
    plot.updateTexture({});
    EXPECT_EQ(plot.waveform(), (std::vector<float>{0, 0.75f, 1.5f, 2.25f}));
}

// The redraw interval follows the content: a frame that differs from the last one selects the
// short interval and an identical one the longer. The test calls drawFrame itself, so no timer
// decides when a frame happens.
TEST(FloatPlot, LooksAtAStillPictureOnlyAsOftenAsTheMetersMove) {
    std::vector<float> samples{0.5f, -0.5f, 0.25f, 0.0f};
    FloatPlot plot(QRectF(0, 0, 100, 40), [&samples] { return samples; }, {}, 4);
    plot.drawFrame();
    EXPECT_EQ(plot.frameInterval(), FloatPlot::kFrameIntervalMs);  // a new picture
    plot.drawFrame();
    EXPECT_EQ(plot.frameInterval(), FloatPlot::kStillIntervalMs);  // the same again
    // The source lambda holds the vector by reference, so this edit is what the next frame reads.
    // Point 0 sits at input position 0 and takes the first sample unblended, which is why the
    // check below can expect exactly -0.75.
    samples[0] = -0.75f;
    plot.drawFrame();
    EXPECT_EQ(plot.frameInterval(), FloatPlot::kFrameIntervalMs);
    EXPECT_FLOAT_EQ(plot.waveform()[0], -0.75f);
}

TEST(FloatPlot, ReadsOnlyInsideItsBufferForEverySizePair) {
    // Each input in its own exact allocation: a read past its end is caught by the sanitizer
    // builds, and every output lies between the smallest and largest input.
    for (size_t a : {size_t(2), size_t(3), size_t(7), size_t(1000), size_t(1) << 20}) {
        auto in = std::make_unique<float[]>(a);
        // The ramp runs from 0/96 to 96/96 and repeats, so the inputs stay within 0 to 1. Linear
        // blending cannot leave that range, which makes the two bounds below valid for all the
        // size pairs.
        for (size_t i = 0; i < a; ++i) in[i] = float(i % 97) / 96.0f;
        for (size_t n : {size_t(1), size_t(2), size_t(4), size_t(513), size_t(4096)}) {
            std::vector<float> out(n);
            FloatPlot::resample(in.get(), a, out);
            for (float v : out) {
                ASSERT_GE(v, 0.0f) << a << " -> " << n;
                ASSERT_LE(v, 1.0f) << a << " -> " << n;
            }
        }
    }
}

TEST(FloatPlot, DrawsEveryStyleInsideItsBoundsWhateverItWasGiven) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Nothing at all, a single sample, the two ends of the range, only non-finite values, and
    // finite values far beyond -1 to 1, which would draw outside the rectangle if they were not
    // limited.
    const std::vector<std::vector<float>> buffers = {{}, {0.9f}, {-1, 1}, {nan, nan, nan}, {5, -7, 1e30f, 0}};
    // Style 0 is centred and filled, 1 is filled but not centred, 2 is centred but not filled, and
    // 3 is style 0 with the FFT look.
    for (int style = 0; style < 4; ++style) {
        FragmentBuilder look;
        look.foregroundColor = Qt::red;
        look.backgroundColor = Qt::black;
        look.isCentered = style != 1;
        look.isFilled = style != 2;
        look.isFFT = style == 3;
        for (const auto& buffer : buffers) {
            FloatPlot plot(QRectF(0, 0, 64, 32), [&buffer] { return buffer; }, look, 16);
            plot.drawFrame();
            // Drawn into a larger picture: nothing may land outside the plot's own rectangle.
            QImage image(96, 64, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            // The 64 by 32 plot is placed at (16, 16) and covers x 16 to 79 and y 16 to 47. That
            // leaves a margin of 16 transparent pixels on each side of the 96 by 64 image, where
            // stray drawing would show.
            plot.render(&image, QPoint(16, 16));
            bool outside = false, red = false;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const bool inside = x >= 16 && x < 80 && y >= 16 && y < 48;
                    if (!inside && c.alpha() != 0) outside = true;
                    // The thresholds leave room for edge pixels blended with the black background,
                    // so the line need not be pure red to count.
                    if (inside && c.red() > 128 && c.green() < 64) red = true;
                }
            EXPECT_FALSE(outside) << style << " " << buffer.size();
            // The middle line at least shows for a wave, as soon as there is a picture.
            if (!look.isFFT) {
                EXPECT_TRUE(red) << style << " " << buffer.size();
            }
        }
    }
}

// Follows sound the whole way: a MIDI event goes to the unit, the driver renders blocks, the tap
// hands samples to the main queue, and the plot picks them up in drawFrame. Rendering and pumping
// must alternate, because rendering alone does not bring the samples to the plot.
TEST(MainPage, ThePlotFillsItsSlotAndShowsTheInstrumentsOutput) {
    testsupport::RootOverInstrument f;
    f.open();
    auto& page = *f.root->mainPanel();
    auto* plot = page.outputPlot();
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->parentWidget(), page.waveformPlotContainerView());
    EXPECT_EQ(plot->frame(), QRectF(QPointF(0, 0), page.waveformPlotContainerView()->frame().size()));
    EXPECT_TRUE(plot->isRunning());
    // The plot must follow its container through a resize, not keep the size it was created with.
    // The pump lets queued layout work finish before the frames are compared.
    f.root->view()->resize(1024, 640);
    pump();
    EXPECT_EQ(plot->frame(), QRectF(QPointF(0, 0), page.waveformPlotContainerView()->frame().size()));

    // A note rendered offline reaches the plot through the tap and the main queue.
    EXPECT_TRUE(f.model->outputSamples().empty() || f.model->outputSamples().size() == InstrumentPagesModel::kPlotTapFrames);
    platform::UnitRenderDriver driver(f.unit);
    // Note on, first channel, key 69, velocity 100.
    const uint8_t on[3] = {0x90, 69, 100};
    f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    float loudest = 0;
    // Delivery through the tap takes an unknown number of rounds, so the loop polls and stops at
    // the first audible picture. The limit of 400 blocks of 256 frames, 102400 frames in all,
    // turns a lost signal into a failure and not a hang.
    for (int round = 0; round < 400 && loudest < 0.01f; ++round) {
        EXPECT_EQ(driver.render(256), platform::noErr);
        pump(2);
        plot->drawFrame();
        for (float v : plot->waveform()) loudest = std::max(loudest, std::fabs(v));
        if (loudest < 0.01f) QTest::qWait(2);
    }
    EXPECT_GE(loudest, 0.01f);
    // The plot never takes the main meter's tap away (a bus holds one tap): after the plot showed
    // the note, the meter still follows the output down to silence.
    const auto& meter = f.conductor->mainTap();
    ASSERT_TRUE(meter);
    // Controller 120 is All Sound Off, which silences the voices without waiting for a release.
    const uint8_t silence[3] = {0xB0, 120, 0};
    f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, silence);
    // Starts above the limit so that the loop is entered. Using the louder of the two channels
    // means both have to fall to 0.001 or less before it ends.
    float metered = 1;
    for (int round = 0; round < 800 && metered > 1e-3f; ++round) {
        EXPECT_EQ(driver.render(256), platform::noErr);
        pump(2);
        metered = std::max(meter->leftAmplitude(), meter->rightAmplitude());
        if (metered > 1e-3f) QTest::qWait(2);
    }
    EXPECT_LE(metered, 1e-3f);
}

// diceRotation is the target and moves at the tap, while diceAngle is where the animation has got
// to. The target accumulates: 360 after the first tap, then two quick taps add 720 and make 1080.
TEST(Header, TheDiceTurnsOnceAroundPerTap) {
    testsupport::RootOverInstrument f;
    f.open();
    auto& header = *f.root->headerPanel();
    EXPECT_FALSE(header.isDiceSpinning());
    header.diceTapped();
    EXPECT_TRUE(header.isDiceSpinning());
    EXPECT_EQ(header.diceRotation(), 360.0);
    QTRY_VERIFY_WITH_TIMEOUT(!header.isDiceSpinning(), 10000);
    // fmod makes this strict on one side: an angle just short of a full turn would leave a
    // remainder near 360, not near 0.
    EXPECT_NEAR(std::fmod(header.diceAngle(), 360.0), 0.0, 1e-9);
    // A tap while spinning starts a whole turn from where the dice is.
    header.diceTapped();
    header.diceTapped();
    EXPECT_EQ(header.diceRotation(), 1080.0);
    QTRY_VERIFY_WITH_TIMEOUT(!header.isDiceSpinning(), 10000);
}

TEST(Root, ClosingTheRootFreesEveryPageItMadeAndThePickers) {
    testsupport::RootOverInstrument f;
    f.open();
    auto& header = *f.root->headerPanel();
    // Visiting the tabs makes the pages exist before their release is tested, and ends on the main
    // page again.
    for (auto* tab : {header.moreButton(), header.fxButton(), header.aboutButton(), header.mainButton()}) {
        tab->touch();
        pump();
    }
    // A plain reference, valid only while the root holds the page; it must not be used after the
    // reset below.
    auto& more = *f.root->morePanel();
    more.soundPickerOneTapped();  // left open when the root goes
    pump();
    ASSERT_NE(more.presentedViewController(), nullptr);
    // Weak pointers observe without owning. A shared_ptr kept here would itself hold a page alive
    // and make the test fail.
    std::vector<std::weak_ptr<platform::UIViewController>> made = {
        f.root->mainPanel(), f.root->morePanel(), f.root->fxPanel(), f.root->aboutPanel(),
        f.root->headerPanel(), more.soundPicker(1)};
    // The plot is a QObject, so a QPointer is used: Qt clears it when the object is destroyed.
    QPointer<FloatPlot> plot = f.root->mainPanel()->outputPlot();
    ASSERT_FALSE(plot.isNull());
    std::weak_ptr<AudioUnitViewController> root = f.root;
    std::weak_ptr<PagesModel> model = f.model;
    f.root.reset();
    // Pumping after the reset lets work still waiting in the main queue finish before the pointers
    // are checked.
    pump();
    EXPECT_TRUE(root.expired());
    for (size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(made[i].expired()) << i;
    EXPECT_TRUE(plot.isNull());
    // The model is the owner's, not the pages'.
    EXPECT_FALSE(model.expired());
}

TEST(Root, TheMainPageWithItsPlotIsWrittenForALook) {
    testsupport::RootOverInstrument f;
    auto* view = f.openForALook();
    platform::UnitRenderDriver driver(f.unit);
    const uint8_t chord[][3] = {{0x90, 57, 100}, {0x90, 64, 90}, {0x90, 69, 80}};
    for (const auto& on : chord) f.unit->scheduleMIDIEvent(platform::AUEventSampleTimeImmediate, 0, 3, on);
    auto* plot = f.root->mainPanel()->outputPlot();
    for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(driver.render(256), platform::noErr);
        pump(2);
        plot->drawFrame();
        // Leaves after 42 blocks at the earliest, about 10700 frames, so the chord has developed
        // before the picture is taken.
        if (round > 40 && !f.model->outputSamples().empty()) break;
    }
    // With the timer stopped, one tick by hand brings the meters up to date and nothing moves them
    // again while the screen is saved.
    f.root->mainPanel()->stopVUMeterTimer();
    f.root->mainPanel()->meterTick();
    pump();
    EXPECT_TRUE(testsupport::saveScreen(*view, "pages-main-plot.png"));
}

TEST(Root, AShownPageIsToldItAppearsAndTheCoveredOneFirstThatItDisappears) {
    // Both recorders write to one shared log, because the order between two pages matters here and
    // separate logs would lose it. The trailing 1 or 0 is the animated flag.
    struct Recorder : platform::UIViewController, PageAppearance {
        Recorder(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
        std::string name;
        std::vector<std::string>& log;
        void viewWillAppear(bool animated) override { log.push_back(name + " will appear " + (animated ? "1" : "0")); }
        void viewDidAppear(bool animated) override { log.push_back(name + " did appear " + (animated ? "1" : "0")); }
        void viewWillDisappear(bool animated) override {
            log.push_back(name + " will disappear " + (animated ? "1" : "0"));
        }
    };
    testsupport::RootOverInstrument f;
    f.open();
    std::vector<std::string> log;
    auto a = std::make_shared<Recorder>("a", log), b = std::make_shared<Recorder>("b", log);
    f.root->showPanel(a);
    f.root->showPanel(b);
    const size_t children = f.root->children().size();
    // Showing the visible page again still sends it the full round: will disappear, will appear,
    // did appear. Only the child list stays the same.
    f.root->showPanel(b);  // again: no second child, the same calls
    EXPECT_EQ(f.root->children().size(), children);
    // The root passes its own disappearance on to the visible page, which adds the ninth and last
    // log entry. It does not forget that page: visiblePanel is still b.
    f.root->viewWillDisappear(true);
    EXPECT_EQ(log, (std::vector<std::string>{"a will appear 0", "a did appear 0", "a will disappear 1", "b will appear 0",
                                             "b did appear 0", "b will disappear 1", "b will appear 0", "b did appear 0",
                                             "b will disappear 1"}));
    EXPECT_EQ(f.root->visiblePanel(), b.get());
}
