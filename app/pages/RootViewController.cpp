/*
 * Holds the root page: a header strip on top and a body in which one panel at a time is raised
 * over the others. loadView embeds the header through a segue, and viewDidLoad wires the
 * delegates, listens to the model and posts the first panels. Panels are made on first use, kept
 * as members and shown through schedulePanel, which posts to the main queue, and then showPanel.
 * Callbacks registered with the model hold their targets weakly, so they fall silent when a target
 * is gone. The controller must be owned by a shared_ptr before its view loads, since the wiring
 * calls shared_from_this.
 */
#include "app/pages/RootViewController.h"

#include <algorithm>

#include "app/pages/Formatters.h"
#include "app/pages/LayoutView.h"
#include "app/pages/Shell.h"
#include "platform/foundation/Console.h"

namespace tessaly {

AudioUnitViewController::AudioUnitViewController(std::shared_ptr<PagesModel> model, HeadsupTimings::Clock clock,
                                                 HeadsupTimings::Schedule schedule)
    : model_(std::move(model)), notifier_(std::make_shared<HeadsupNotifier>()) {
    preferredContentSize = QSizeF(kWidth, kHeight);
    // Taken from model_ because the parameter has already been moved from. The timings keep a weak
    // pointer, so they do not hold the model alive.
    std::weak_ptr<PagesModel> weakModel = model_;
    timings_ = std::make_shared<HeadsupTimings>(
        notifier_,
        [weakModel]() -> std::optional<std::string> {
            auto m = weakModel.lock();
            return m ? m->currentPresetName() : std::nullopt;
        },
        std::move(clock), std::move(schedule));
}

AudioUnitViewController::~AudioUnitViewController() = default;

void AudioUnitViewController::loadView() {
    auto* root = new LayoutView(QRectF(0, 0, kWidth, kHeight));
    root->setBackgroundColor(QColor(40, 40, 40));
    // The header is embedded by its segue, prepared like any other.
    segues_.registerSegue(
        rawValue(PanelSegue::headerSegue), [] { return std::make_shared<HeaderViewController>(); },
        [this, root](UIStoryboardSegue& segue) {
            // header_ is set by prepare(), so this embeds only the controller that was prepared;
            // if the cast there failed, header_ is null and nothing is added.
            if (!header_ || header_ != segue.destination) return;
            addChild(header_);
            root->addSubview(header_->view());
        });
    // The prepare hook must be in place before perform, because the header's embedding depends on
    // the header_ it sets.
    segues_.setPrepare([this](UIStoryboardSegue& segue) { prepare(segue); });
    segues_.perform(rawValue(PanelSegue::headerSegue), *this);
    body_ = new platform::UIView;
    root->addSubview(body_);
    root->onLayout = [this](LayoutView& page) {
        const QRectF b = page.bounds();
        if (header_ && header_->isViewLoaded())
            header_->view()->setFrame(QRectF(0, 0, b.width(), HeaderViewController::kHeight));
        // The body gets what the header leaves: the full width, starting at kHeight and shorter by
        // kHeight.
        body_->setFrame(QRectF(0, HeaderViewController::kHeight, b.width(), b.height() - HeaderViewController::kHeight));
        // Covered panels are resized along with the one on top, so they already fit when raised.
        // Only direct children count; deeper widgets are left to their own page.
        for (auto* child : body_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (auto* v = dynamic_cast<platform::UIView*>(child)) v->setFrame(body_->bounds());
    };
    setView(root);
}

void AudioUnitViewController::prepare(UIStoryboardSegue& segue) {
    const std::string identifier = segue.identifier.empty() ? "n/a" : segue.identifier;
    // An empty identifier arrives here as "n/a", so the message below still has something to
    // print.
    const auto known = panelSegue(identifier);
    if (!known) {
        platform::print("no matching segue found for " + identifier);
        return;
    }
    if (*known != PanelSegue::headerSegue) return;
    header_ = std::dynamic_pointer_cast<HeaderViewController>(segue.destination);
    if (header_) header_->delegate = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
}

// connectDelegates must come first: it makes more_, which is captured weakly below, and an empty
// pointer there would leave the sound buttons without updates. Main is scheduled after the panels
// made there, so it ends on top.
void AudioUnitViewController::viewDidLoad() {
    connectDelegates();
    observeUnit();
    schedulePanel(mainPanel());
    std::weak_ptr<HeadsupTimings> timings = timings_;
    std::weak_ptr<MorePanelViewController> more = more_;
    std::weak_ptr<PagesModel> weakModel = model_;
    // A sound that did not load is told after the preset's "Loaded" line, which would hide it.
    texts_ = model_->observeTexts({[timings, weakModel](const std::string& name) {
                                       auto t = timings.lock();
                                       if (!t) return;
                                       t->presetLoaded(name);
                                       if (auto m = weakModel.lock(); m && !m->soundProblems().empty())
                                           t->soundProblem(m->soundProblems().front());
                                   },
                                   [timings](const std::string& text) {
                                       if (auto t = timings.lock()) t->parameterChanged(text);
                                   },
                                   [more] {
                                       if (auto m = more.lock()) m->updateSoundButtons();
                                   },
                                   [timings](const std::string& problem) {
                                       if (auto t = timings.lock()) t->soundProblem(problem);
                                   }});
    // Problems that arose before the observers were added sent no callback here, so the first one
    // is told now.
    if (const auto problems = model_->soundProblems(); !problems.empty()) timings_->soundProblem(problems.front());
}

void AudioUnitViewController::connectDelegates() {
    notifier_->delegate = header_;
    std::weak_ptr<PagesModel> weakModel = model_;
    if (header_) {
        header_->delegate = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
        header_->currentPresetName = [weakModel]() -> std::optional<std::string> {
            auto m = weakModel.lock();
            return m ? m->currentPresetName() : std::nullopt;
        };
    }
    morePanel()->soundDataSource = model_;
    morePanel()->delegate = model_;
    morePanel()->soundPickerDataSource = model_;
    // The browser is made here too (or was, with the store) and goes under Main like More.
    presetsPanel();
    // A browser that is already a child is not scheduled again.
    if (std::find(children().begin(), children().end(), presets_) == children().end()) schedulePanel(presets_);
    mainPanel()->vuMeterDataSource = model_;
    // The plot is made once, so a second call keeps the existing one. It asks for samples through
    // a weak model and draws from an empty list once the model is gone.
    if (!mainPanel()->outputPlot()) {
        FragmentBuilder look;
        look.foregroundColor = QColor(63, 118, 137);
        mainPanel()->setOutputPlot(new FloatPlot({}, [weakModel] {
            auto m = weakModel.lock();
            return m ? m->outputSamples() : std::vector<float>{};
        }, look));
    }
}

// Makes the panel and schedules it on first use, as morePanel, fxPanel and aboutPanel do. Calling
// schedulePanel(mainPanel()) the first time therefore posts two showings; the second finds the
// page already a child and raises it again.
const std::shared_ptr<MainPanelViewController>& AudioUnitViewController::mainPanel() {
    if (!main_) {
        main_ = std::make_shared<MainPanelViewController>();
        schedulePanel(main_);
    }
    return main_;
}

const std::shared_ptr<MorePanelViewController>& AudioUnitViewController::morePanel() {
    if (!more_) {
        more_ = std::make_shared<MorePanelViewController>();
        schedulePanel(more_);
    }
    return more_;
}

const std::shared_ptr<FXPanelViewController>& AudioUnitViewController::fxPanel() {
    if (!fx_) {
        fx_ = std::make_shared<FXPanelViewController>();
        fx_->model = model_;
        schedulePanel(fx_);
    }
    return fx_;
}

const std::shared_ptr<AboutViewController>& AudioUnitViewController::aboutPanel() {
    if (!about_) {
        about_ = std::make_shared<AboutViewController>();
        about_->model = model_;
        schedulePanel(about_);
    }
    return about_;
}

void AudioUnitViewController::showFXPanel() { schedulePanel(fxPanel()); }

void AudioUnitViewController::showAboutPanel() { schedulePanel(aboutPanel()); }

// Passes the event on to the panel on top, if it takes such events.
void AudioUnitViewController::viewWillDisappear(bool animated) {
    if (auto* page = dynamic_cast<PageAppearance*>(visible_.get())) page->viewWillDisappear(animated);
}

void AudioUnitViewController::showMorePanel() { schedulePanel(morePanel()); }

// Both pointers are weak, so a page must have another owner, such as a member here, until the
// block runs; otherwise it is gone and nothing is shown.
void AudioUnitViewController::schedulePanel(std::shared_ptr<platform::UIViewController> page) {
    std::weak_ptr<AudioUnitViewController> weak = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    std::weak_ptr<platform::UIViewController> weakPage = page;
    postToMain(weak, [weak, weakPage] {
        auto self = weak.lock();
        auto p = weakPage.lock();
        if (self && p) self->showPanel(p);
    });
}

void AudioUnitViewController::showPanel(std::shared_ptr<platform::UIViewController> page) {
    if (!page) return;
    // Loads the view first, because body_ is made in loadView.
    view();
    bool child = false;
    for (const auto& c : children())
        if (c == page) child = true;
    if (!child) addChild(page);
    auto* pageView = page->view();
    body_->addSubview(pageView);
    pageView->raise();  // to the top, also when already there
    // The page covered (the same one when shown again) is told first.
    if (auto* previous = dynamic_cast<PageAppearance*>(visible_.get())) previous->viewWillDisappear(true);
    // A control panel gets viewWillAppear through the first branch even if it is also a
    // PageAppearance, so it is told once. Its parameters are connected before its controls are
    // updated.
    auto* panel = dynamic_cast<AUv3ControlPanel*>(page.get());
    auto* appearance = dynamic_cast<PageAppearance*>(page.get());
    pageView->setFrame(body_->bounds());
    pageView->show();
    if (panel) {
        panel->connectParametersToUI(model_->parameterTree());
        panel->updateControls();
        panel->viewWillAppear(false);
    } else if (appearance) {
        appearance->viewWillAppear(false);
    }
    // Changed only after the previous page has been told to disappear, and before the new one
    // hears viewDidAppear.
    visible_ = page;
    if (appearance) appearance->viewDidAppear(false);
}

void AudioUnitViewController::showMainPanel() { schedulePanel(mainPanel()); }

void AudioUnitViewController::observeUnit() {
    // Both setUpBankStore and viewDidLoad call this, in either order; the test keeps the hooks
    // from being registered twice.
    if (unitHooks_) return;
    std::weak_ptr<AudioUnitViewController> weak = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    unitHooks_ = model_->observeUnit({[weak] {
                                          if (auto self = weak.lock()) self->audioUnitAllocated();
                                      },
                                      [weak] {
                                          if (auto self = weak.lock()) self->browserRefresh();
                                      }});
}

// Runs when the unit reports its allocation: the browser's sources and selection are renewed, then
// the model is given the same store again.
void AudioUnitViewController::audioUnitAllocated() {
    // Without a store the unit keeps no pool and the browser its empty sources.
    if (!store_) return;
    connectPresetsPanel();
    presetsPanel()->selectCurrentCollection(false);
    model_->setPresetStore(store_);
}

}  // namespace tessaly
