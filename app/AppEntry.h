#pragma once
// The application's process-level parts: the delegates (landscape only, a store saved when the
// window goes to the background, the scene's window) and the composition of the main screen over
// the instrument unit, its pages and the host engine.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MainScreen.h"
#include "host/HostEngine.h"
#include "platform/units/AudioUnit.h"

class QWidget;
class QMainWindow;

namespace vantor {
class UserDefaults;
}

namespace tessaly {

// A store the application keeps no data in: made on first use, saved only with changes.
class PersistentContainer {
public:
    static constexpr const char* kName = "TY5_Instrument_Tester";
    bool hasChanges() const { return changes_; }
    void markChanged() { changes_ = true; }
    // False (and the reason printed) when saving failed; the application goes on without it.
    bool save();
    int saveCount() const { return saves_; }

private:
    bool changes_ = false;
    int saves_ = 0;
};

class AppDelegate {
public:
    // Landscape left and right.
    static constexpr uint64_t kLandscapeMask = 24;
    uint64_t supportedInterfaceOrientations(const QWidget* window) const;
    PersistentContainer& persistentContainer();
    int containerCreations() const { return creations_; }
    void saveContext();

private:
    std::unique_ptr<PersistentContainer> container_;
    int creations_ = 0;
};

struct OxalAppOptions {
    vantor::UserDefaults* defaults = nullptr;  // null: the standard store
    vantor::HostEngineOptions host;
    std::string assetRoot;                       // empty: the configured asset root
    std::function<void(const std::string&)> printer;
    QSize windowSize{1280, 800};
};

// The scene: the window, its first root and the hand-over to the main screen (a 0.5 s
// cross-dissolve). Going to the background saves the delegate's store.
class OxalApp {
public:
    explicit OxalApp(OxalAppOptions options = {});
    ~OxalApp();
    OxalApp(const OxalApp&) = delete;
    OxalApp& operator=(const OxalApp&) = delete;

    // Configures the review prompt (the application's one placement is the rename popup), shows
    // the window and hands it to the main screen.
    void launch();
    // The review prompt from the support settings (their fallbacks where they say nothing).
    static void configureReviewPrompt();
    void sceneDidEnterBackground();
    AppDelegate& appDelegate() { return delegate_; }
    QWidget* window() const;
    const std::shared_ptr<MainViewController>& mainScreen() const { return main_; }
    // The unit factory the main screen registers (the instrument over the asset folder).
    static platform::AUAudioUnitFactory instrumentFactory(std::string assetRoot);
    // The unit's own screen: the instrument's pages over the unit.
    static AUv3WrapperVC::ViewControllerRequest pagesRequest();

private:
    void replaceRootWithMainScreen();
    OxalAppOptions options_;
    AppDelegate delegate_;
    struct Window;
    std::unique_ptr<Window> window_;
    std::shared_ptr<MainViewController> main_;
};

}  // namespace tessaly
