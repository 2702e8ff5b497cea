// The application's delegates: landscape only, and the store saved only with changes.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/AppEntry.h"
#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "host/HostEngine.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/AppTestSupport.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace tessaly;
using namespace testsupport::app;

TEST(AppEntry, EveryWindowIsLandscapeOnly) {
    AppDelegate delegate;
    QWidget window;
    EXPECT_EQ(delegate.supportedInterfaceOrientations(&window), 24u);
    EXPECT_EQ(delegate.supportedInterfaceOrientations(nullptr), 24u);
}

TEST(AppEntry, GoingToTheBackgroundMakesTheStoreOnceAndSavesOnlyChanges) {
    OxalApp app;
    app.sceneDidEnterBackground();
    EXPECT_EQ(app.appDelegate().containerCreations(), 1);
    EXPECT_EQ(app.appDelegate().persistentContainer().saveCount(), 0);
    app.sceneDidEnterBackground();
    EXPECT_EQ(app.appDelegate().containerCreations(), 1);
    app.appDelegate().persistentContainer().markChanged();
    app.sceneDidEnterBackground();
    EXPECT_EQ(app.appDelegate().persistentContainer().saveCount(), 1);
    EXPECT_FALSE(app.appDelegate().persistentContainer().hasChanges());
}

// The window's life is the application's activity: minimised is the background (audio stops there
// unless background audio is on), shown again is the foreground; another window taking the focus
// is neither, so a MIDI keyboard keeps playing.
TEST(AppEntry, MinimisingTheWindowIsTheBackgroundAndLosingTheFocusIsNot) {
    testsupport::InstrumentAssets assets;
    ScratchDefaults store;
    OxalApp app(quietAppOptions(assets.root(), *store.defaults));
    app.launch();
    ASSERT_TRUE(eventually([&] { return app.mainScreen()->hostEngine() != nullptr; }));
    std::vector<std::string> heard;
    std::vector<platform::NotificationObservation> watching;
    for (const auto& name : {platform::UIApplicationWillResignActiveNotification, platform::UIApplicationDidEnterBackgroundNotification,
                             platform::UIApplicationWillEnterForegroundNotification, platform::UIApplicationDidBecomeActiveNotification})
        watching.emplace_back(platform::NotificationCenter::defaultCenter(), name,
                              [&heard](const platform::Notification& n) { heard.push_back(n.name); });
    auto& engine = *app.mainScreen()->hostEngine();
    engine.setBackgroundAudioEnabled(false);
    ASSERT_TRUE(engine.isRunning());

    QWidget other;
    other.show();
    other.activateWindow();
    waitFor(0.1);
    EXPECT_TRUE(heard.empty()) << "the focus going elsewhere is no background";
    EXPECT_TRUE(engine.isRunning());

    app.window()->showMinimized();
    waitFor(0.1);
    EXPECT_EQ(heard, (std::vector<std::string>{platform::UIApplicationWillResignActiveNotification,
                                               platform::UIApplicationDidEnterBackgroundNotification}));
    EXPECT_FALSE(engine.isRunning()) << "without background audio the engine stops";
    heard.clear();
    app.window()->showNormal();
    waitFor(0.1);
    EXPECT_EQ(heard, (std::vector<std::string>{platform::UIApplicationWillEnterForegroundNotification,
                                               platform::UIApplicationDidBecomeActiveNotification}));
    EXPECT_TRUE(engine.isRunning());
    // With background audio on, minimising keeps it playing.
    engine.setBackgroundAudioEnabled(true);
    app.window()->showMinimized();
    waitFor(0.1);
    EXPECT_TRUE(engine.isRunning());
}

TEST(AppEntry, TheInstrumentUnitsOwnViewRequestHandsThePagesOverIt) {
    testsupport::InstrumentAssets assets;
    auto unit = std::dynamic_pointer_cast<oxal::OxalSynth_AudioUnit>(
        OxalApp::instrumentFactory(assets.root())(oxal::oxalSynthComponentDescription(), 0));
    ASSERT_TRUE(unit);
    std::shared_ptr<platform::UIViewController> view;
    unit->requestViewController([&](std::shared_ptr<platform::UIViewController> v) { view = std::move(v); });
    auto* pages = dynamic_cast<AudioUnitViewController*>(view.get());
    ASSERT_NE(pages, nullptr);
    auto* model = dynamic_cast<InstrumentPagesModel*>(pages->model().get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->unit(), unit);
    // Its preset store looks for the factory presets where the unit's sounds come from (this
    // fixture has none), not in the configured asset root.
    EXPECT_NE(pages->presetStoreProblem().find(assets.root()), std::string::npos) << pages->presetStoreProblem();
    // The application's wrapper asks the unit the same way.
    std::shared_ptr<platform::UIViewController> wrapped;
    OxalApp::pagesRequest()(std::make_shared<platform::AVAudioUnit>(unit),
                            [&](std::shared_ptr<platform::UIViewController> v) { wrapped = std::move(v); });
    ASSERT_NE(dynamic_cast<AudioUnitViewController*>(wrapped.get()), nullptr);
    EXPECT_NE(wrapped, view);
}

