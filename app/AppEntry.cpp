/*
 * Builds the application around its one window: the store, the instrument unit's factory, the
 * first root and the main screen that replaces it. launch() has to run first, as window() and
 * mainScreen() are null until then. It shows a plain root, sets up the main screen and lets a
 * picture of the old root fade away over it. Moves to the background reach
 * sceneDidEnterBackground() by two paths, the window's events and the application's state, and end
 * in the delegate saving its store.
 */
#include "app/AppEntry.h"

#include <QGuiApplication>
#include <QPainter>
#include <QVariantAnimation>
#include <QEvent>
#include <QWidget>
#include <cstdio>

#include "app/pages/RenamePopup.h"
#include "app/pages/inprocess/InstrumentPagesModel.h"
#include "app/pages/RootViewController.h"
#include "host/UserDefaults.h"
#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "support/Review.h"
#include "support/Settings.h"

namespace tessaly {

// With no data to write, a save clears the change flag and counts itself. A call without changes
// succeeds too but is not counted.
bool PersistentContainer::save() {
    if (!changes_) return true;
    ++saves_;
    changes_ = false;
    return true;
}

// The mask 24 is 8 + 16, one bit for each landscape side, and is the same for every window.
uint64_t AppDelegate::supportedInterfaceOrientations(const QWidget*) const { return kLandscapeMask; }

PersistentContainer& AppDelegate::persistentContainer() {
    if (!container_) {
        container_ = std::make_unique<PersistentContainer>();
        ++creations_;
    }
    return *container_;
}

// Asking for the container creates it, so the first move to the background makes the store even if
// nobody used it. A new store has no changes, so the count of saves stays at 0.
void AppDelegate::saveContext() {
    auto& container = persistentContainer();
    if (!container.hasChanges()) return;
    if (!container.save()) std::fprintf(stderr, "Unresolved error saving the store\n");
}

namespace {

// The window's first root: the page colour while the instrument loads.
class FirstRoot : public QWidget {
public:
    using QWidget::QWidget;
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(28, 28, 28));
    }
};

// The old root's picture over the new one, fading out.
class DissolveOverlay : public QWidget {
public:
    // Takes no mouse events, so the new screen can be used during the fade. The opacity falls
    // evenly, to 0.5 after 250 ms.
    DissolveOverlay(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        animation_.setDuration(500);
        animation_.setStartValue(1.0);
        animation_.setEndValue(0.0);
        QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toDouble();
            update();
        });
        // The animation is a member and is still emitting its signal here. Deleting the overlay
        // directly would destroy the animation in the middle of that, so the event loop does it
        // later.
        QObject::connect(&animation_, &QVariantAnimation::finished, this, [this] { deleteLater(); });
        animation_.start();
        show();
        // The main screen is a sibling under the same window, so the picture has to be on top of
        // it.
        raise();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.drawPixmap(0, 0, picture_);
    }

private:
    QPixmap picture_;
    QVariantAnimation animation_;
    double opacity_ = 1.0;
};

}  // namespace

// The window's life as the application's activity: minimised or hidden is the background (audio
// stops there unless background audio is on), shown again is the foreground. Losing the focus to
// another window is neither: the instrument keeps playing what a MIDI keyboard sends.
class ActivityWatch : public QObject {
public:
    explicit ActivityWatch(OxalApp& app, QObject* parent) : QObject(parent), app_(app) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = static_cast<QWidget*>(o);
        switch (e->type()) {
            case QEvent::WindowStateChange:
            case QEvent::Hide:
            // The state is read from the widget, not from the kind of event: a Show on a window
            // that is still minimised counts as background. The events are only watched, so the
            // filter returns false and they go on to the window.
            case QEvent::Show: update(w->isVisible() && !(w->windowState() & Qt::WindowMinimized)); break;
            default: break;
        }
        return false;
    }

private:
    void update(bool foreground) {
        // One minimise can bring several events. Only a real change passes, so listeners get each
        // pair of notifications once, in the order will, then did.
        if (foreground == foreground_) return;
        foreground_ = foreground;
        auto& center = platform::NotificationCenter::defaultCenter();
        if (foreground) {
            center.post(platform::UIApplicationWillEnterForegroundNotification);
            center.post(platform::UIApplicationDidBecomeActiveNotification);
        } else {
            center.post(platform::UIApplicationWillResignActiveNotification);
            center.post(platform::UIApplicationDidEnterBackgroundNotification);
            app_.sceneDidEnterBackground();
        }
    }
    OxalApp& app_;
    bool foreground_ = true;
};

struct OxalApp::Window {
    std::unique_ptr<QWidget> top;
    FirstRoot* first = nullptr;
    // Kept so that the destructor can cut it: the lambda holds a bare pointer to the OxalApp, and
    // the application object emitting the signal may live longer.
    QMetaObject::Connection stateWatch;
};

OxalApp::OxalApp(OxalAppOptions options) : options_(std::move(options)), window_(std::make_unique<Window>()) {}

OxalApp::~OxalApp() {
    QObject::disconnect(window_->stateWatch);
    RenamePopupViewController::reviewPrompt = nullptr;
    // The screen (and with it the engine and its presented popups) goes before the window.
    if (main_ && main_->isViewLoaded()) main_->view()->setParent(nullptr);
    main_.reset();
    window_->top.reset();
}

platform::AUAudioUnitFactory OxalApp::instrumentFactory(std::string assetRoot) {
    // The path is captured by value because the factory is called after this function has
    // returned. Each call makes a new unit with a conductor of its own.
    return [assetRoot](const platform::AudioComponentDescription& d,
                       platform::AudioComponentInstantiationOptions o) -> std::shared_ptr<platform::AUAudioUnit> {
        return std::make_shared<oxal::OxalSynth_AudioUnit>(d, o, oxal::Conductor::create({assetRoot}));
    };
}

AUv3WrapperVC::ViewControllerRequest OxalApp::pagesRequest() {
    return [](const std::shared_ptr<platform::AVAudioUnit>& unit,
              std::function<void(std::shared_ptr<platform::UIViewController>)> completion) {
        auto synth = std::dynamic_pointer_cast<oxal::OxalSynth_AudioUnit>(unit->auAudioUnit());
        // A unit of another type has no pages here; the completion still runs, with null, so the
        // caller gets an answer.
        if (!synth) return completion(nullptr);
        // What any host of the unit gets: its own view, the pages (InstrumentView.cpp installs them).
        synth->requestViewController(completion);
    };
}

QWidget* OxalApp::window() const { return window_->top.get(); }

void OxalApp::configureReviewPrompt() {
    const auto settings = support::SupportSettings::current();
    const auto appId = settings.storeAppID.empty() ? std::nullopt : std::optional<std::string>(settings.storeAppID);
    support::QlReview::shared()->initialize(support::applicationReviewConfiguration(appId, settings.reviewConfiguration));
    RenamePopupViewController::reviewPrompt = support::QlReview::shared();
}

void OxalApp::launch() {
    configureReviewPrompt();
    window_->top = std::make_unique<QWidget>();
    auto* top = window_->top.get();
    top->setWindowTitle("Oxal");
    top->resize(options_.windowSize);
    top->setMinimumSize(1024, 640);
    window_->first = new FirstRoot(top);
    window_->first->setGeometry(top->rect());
    top->show();
    // Both this and ActivityWatch may report the same move to the background. The second save
    // finds no changes and does nothing. The notifications come from ActivityWatch alone.
    window_->stateWatch = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationHidden || s == Qt::ApplicationSuspended) sceneDidEnterBackground();
    });
    top->installEventFilter(new ActivityWatch(*this, top));
    replaceRootWithMainScreen();
}

// Runs once for each launch(), as it uses up the first root. The controller gets its options
// before its view is first asked for.
void OxalApp::replaceRootWithMainScreen() {
    auto* top = window_->top.get();
    vantor::UserDefaults& defaults = options_.defaults ? *options_.defaults : vantor::UserDefaults::standard();
    main_ = std::make_shared<MainViewController>(defaults, instrumentFactory(options_.assetRoot));
    main_->requestViewController = pagesRequest();
    main_->hostEngineOptions = options_.host;
    // Only gaps are filled: a store or printer already set in the host options wins over the
    // application's own.
    if (!main_->hostEngineOptions.defaults) main_->hostEngineOptions.defaults = &defaults;
    if (options_.printer) {
        main_->printer = options_.printer;
        if (!main_->hostEngineOptions.printer) main_->hostEngineOptions.printer = options_.printer;
    }
    // The picture has to be taken while the first root exists. That root is deleted only after the
    // new view is shown, so the window is not left empty between the two.
    const QPixmap before = window_->first->grab();
    auto* view = main_->view();
    view->setParent(top);
    view->setGeometry(top->rect());
    view->show();
    delete window_->first;
    window_->first = nullptr;
    new DissolveOverlay(before, top);
    // The main screen follows the window's size.
    struct Follow : QObject {
        QWidget* target;
        Follow(QWidget* t, QObject* parent) : QObject(parent), target(t) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Resize) target->setGeometry(static_cast<QWidget*>(o)->rect());
            return false;
        }
    };
    // The window owns the filter. It acts on later resizes only, hence the explicit geometry
    // above.
    top->installEventFilter(new Follow(view, top));
    main_->viewDidAppear();
}

void OxalApp::sceneDidEnterBackground() { delegate_.saveContext(); }

}  // namespace tessaly
