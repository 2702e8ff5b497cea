/*
 * Ties a page's listed controls to an audio unit's parameter tree in both directions.
 * connectParametersToUI obtains an observer token, then hands it to the controls together with
 * their matching parameters. A change made elsewhere goes from the tree's observer into the shared
 * ring, signals the main thread and is drained by deliverParameterUpdates, which routes it by
 * address. Showing the view, or losing changes to a full ring, takes another path: updateControls
 * reads the current values straight from the parameters.
 */
#include "auv3/ui/ControlPanel.h"

#include <QEvent>
#include <QObject>
#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/ui/MainThreadSignal.h"
#include "widgets/Knob.h"
#include "platform/foundation/Console.h"

namespace tessaly {

namespace controlpanel_detail {

// Calls the panel's viewWillAppear each time its view is shown.
class AppearanceWatcher : public QObject {
public:
    explicit AppearanceWatcher(AUv3ControlPanel& panel) : panel_(panel) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) panel_.viewWillAppear(false);
        // False lets the event go on to the view itself.
        return false;
    }

private:
    AUv3ControlPanel& panel_;
};

}  // namespace controlpanel_detail

bool AUv3ControllableVC::isStandalone() const { return platform::mainBundleIsStandalone(); }

void AUv3ControllableVC::updateControls() {
    for (const auto& definition : auParameterControls()) {
        auto* control = definition.control;
        if (!control) continue;
        auto parameter = control->parameter();
        const float v = parameter ? parameter->value() : 0.0f;
        platform::printDetail("control " + control->paramID() + " min " + faro::shortestDecimal(control->minValue()) +
                              " max " + faro::shortestDecimal(control->maxValue()) + " val " + faro::shortestDecimal(v) +
                              " norm " + faro::shortestDecimal(v));
        control->updateUIValue(v);
    }
}

AUv3ControlPanel::AUv3ControlPanel() : updates_(std::make_shared<ParameterUpdateQueue>()) {}

AUv3ControlPanel::~AUv3ControlPanel() {
    // The observer shares the signal, so it can outlive the panel, yet its callback holds a bare
    // this; it is cancelled before the members go.
    if (updatesSignal_) updatesSignal_->cancel();
    // Waits for a call in flight on another thread, so nothing reaches the panel afterwards.
    if (auto tree = observedTree_.lock(); tree && token_) tree->removeParameterObserver(*token_);
}

void AUv3ControlPanel::viewDidLoad() {
    platform::UIViewController::viewDidLoad();
    watchAppearance();
}

void AUv3ControlPanel::watchAppearance() {
    if (appearanceWatcher_) return;
    appearanceWatcher_ = std::make_unique<controlpanel_detail::AppearanceWatcher>(*this);
    view()->installEventFilter(appearanceWatcher_.get());
}

void AUv3ControlPanel::viewWillAppear(bool) { updateControls(); }

void AUv3ControlPanel::connectParametersToUI(std::shared_ptr<platform::AUParameterTree> parameterTree) {
    setParameterTree(parameterTree);
    // Comes before the loop because setup copies the token; a control bound without it would stamp
    // its writes with 0.
    if (!token_) generateTokenFromTree(parameterTree);
    for (const auto& definition : auParameterControls()) {
        // Starts null for each definition, so a missing tree or unknown identifier unbinds the
        // control rather than leaving its former parameter in place.
        std::shared_ptr<platform::AUParameter> match;
        if (parameterTree)
            for (const auto& p : parameterTree->allParameters())
                if (p->identifier() == definition.id) {
                    match = p;
                    break;
                }
        if (definition.control) definition.control->setup(match, token_, definition.defaultNormalisedValue);
    }
}

void AUv3ControlPanel::generateTokenFromTree(const std::shared_ptr<platform::AUParameterTree>& parameterTree) {
    if (!parameterTree) return;
    if (!updatesSignal_) updatesSignal_ = std::make_shared<platform::MainThreadSignal>([this] { deliverParameterUpdates(); });
    // Holds the ring and the signal, not the panel: any thread may call this, the render thread included.
    auto updates = updates_;
    auto signal = updatesSignal_;
    const auto token = parameterTree->tokenByAddingParameterObserver(
        [updates, signal](platform::AUParameterAddress address, platform::AUValue value) {
            updates->push(address, value);
            signal->signal();
        });
    // On failure token_ stays empty, so the next connectParametersToUI tries again.
    if (token == 0) return;  // the tree's observer slots are all taken
    token_ = token;
    // Remembered apart from parameterTree_, which setParameterTree can replace, so the destructor
    // removes the token from the tree that issued it.
    observedTree_ = parameterTree;
}

size_t AUv3ControlPanel::deliverParameterUpdates() {
    size_t delivered = 0;
    ParameterUpdateQueue::Update update;
    std::vector<AUControlDefinition> definitions;
    bool read = false;
    while (updates_->pop(update)) {
        // The list is built at the first change only, so waking to an empty ring costs nothing.
        if (!read) {
            definitions = auParameterControls();
            read = true;
        }
        for (const auto& definition : definitions)
            if (definition.control && definition.control->paramAddress() == update.address)
                applyParameterUpdate(definition, update.value);
        // Counts changes taken from the ring, matched by a control or not. If 1030 arrive before a
        // drain, 1024 fit and are counted; the 6 dropped ones show up only through the refresh
        // below.
        ++delivered;
    }
    // Changes were dropped: show every parameter as it stands now.
    if (updates_->takeOverflow()) updateControls();
    return delivered;
}

void AUv3ControlPanel::applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) {
    definition.control->updateUIValue(value);
}

}  // namespace tessaly
