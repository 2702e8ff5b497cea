// The application's screens drawn for a look under build/screens/ (1x and 2x): the main screen
// with its keyboard in both key colours, both settings popups and the MIDI learn screen, over
// the real instrument, the Bluetooth MIDI screen and the info panel. Each picture must show the
// screen (not one flat colour).
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "app/AppEntry.h"
#include "app/InfoController.h"
#include "app/MIDILearnController.h"
#include "tests/app/AppTestSupport.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace tessaly;
using namespace testsupport::app;

namespace {

// Pictures are made by rendering the live window into an image at each scale, counting sampled
// colours and writing a PNG. The one test launches the whole application over test assets and
// walks through its screens in turn. Each popup is closed before the next is opened, because the
// main screen shows one at a time. Fixed waits let moves and fades finish before a picture is
// taken.
QImage render(QWidget& w, double scale) {
    QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
    // The ratio is set before rendering, so the widget paints in its own units and fills the
    // bitmap: 1280x800 at scale 2 fills 2560x1600. Without it the drawing would cover only the
    // upper left quarter.
    image.setDevicePixelRatio(scale);
    // A new QImage has undefined pixels, so it is filled before anything is drawn.
    image.fill(Qt::black);
    w.render(&image);
    return image;
}

size_t distinctColours(const QImage& image) {
    std::set<QRgb> seen;
    // Every seventh pixel each way is enough to spot a flat picture: 1280x800 gives 183 x 115 =
    // 21045 samples.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) seen.insert(image.pixel(x, y));
    return seen.size();
}

void save(QWidget& w, const std::string& name) {
    QDir().mkpath(TESSALY_SCREENS_DIR);
    for (double scale : {1.0, 2.0}) {
        const QImage image = render(w, scale);
        // This is an EXPECT, so a picture that fails is still written and can be looked at.
        EXPECT_GT(distinctColours(image), 16u) << name;
        const std::string file = std::string(TESSALY_SCREENS_DIR) + "/app-" + name + (scale > 1 ? "@2x" : "") + ".png";
        EXPECT_TRUE(image.save(QString::fromStdString(file))) << file;
    }
}

}  // namespace

TEST(Screens, MainScreenPopupsAndMIDILearn) {
    // The assets and the defaults are declared before the application, so they are destroyed after
    // it.
    testsupport::InstrumentAssets assets;
    ScratchDefaults store;
    OxalApp app(quietAppOptions(assets.root(), *store.defaults));
    app.launch();
    auto main = app.mainScreen();
    ASSERT_TRUE(eventually([&] { return main->hostEngine() != nullptr; }));
    waitFor(4.5);  // the panel at rest, the banner gone
    QWidget& window = *app.window();
    ASSERT_EQ(window.size(), QSize(1280, 800));
    save(window, "main-dark");
    // The arguments are key count, labels, dark keys and closing: 24 keys with labels, now light.
    main->keySettingsDidChange(24, true, false, false);
    waitFor(0.2);
    save(window, "main-light");

    main->keyboardSettingsButton()->callback(true);
    waitFor(0.5);
    ASSERT_NE(dynamic_cast<KeyboardSettingsPopUp*>(main->presentedViewController()), nullptr);
    save(window, "keyboard-settings");
    // The cast needs no check of its own because the ASSERT above has already proved the type.
    static_cast<KeyboardSettingsPopUp*>(main->presentedViewController())->closeButtonTapped();
    waitFor(0.5);

    main->appSettingsButton()->callback(true);
    waitFor(0.2);
    ASSERT_NE(dynamic_cast<AppSettingsPopUp*>(main->presentedViewController()), nullptr);
    save(window, "app-settings");
    main->presentedViewController()->dismiss();

    // Two mappings are set before the screen opens, so the picture has rows in both sections.
    main->hostEngine()->midiManager().setMappings({vantor::MIDIMapBasic(0, 7, "Master Volume"),
                                                   vantor::MIDIMapBasic(33, 91, "Reverb Mix")});
    main->midiLearnButtonTapped();
    auto* learn = dynamic_cast<MIDILearnController*>(main->presentedViewController());
    ASSERT_NE(learn, nullptr);
    // The second unmapped row is armed so that the picture also shows a row in its learning state.
    learn->cells(1)[1]->learnButton()->tap();
    waitFor(0.2);
    save(window, "midi-learn");
    learn->doneTapped();

    main->bluetoothMIDIButton()->buttonAction();
    waitFor(0.2);
    ASSERT_NE(main->presentedViewController(), nullptr);
    save(window, "bluetooth-midi");
    main->presentedViewController()->dismiss();

    main->infoButton()->tap();
    waitFor(0.2);
    ASSERT_NE(dynamic_cast<InfoController*>(main->presentedViewController()), nullptr);
    save(window, "info");
}
