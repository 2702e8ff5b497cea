#pragma once
// The page base of the plug-in interface: lists its parameter-bound controls, binds them to an
// audio unit's parameter tree, follows parameter changes made elsewhere and refreshes the
// controls whenever the page comes on screen.
//
// Changes reach the controls only on the main thread: the tree's observer, which may run on the
// render thread, only pushes (address, value) into a fixed ring; a main-thread timer drains it.
#include <memory>
#include <optional>
#include <vector>

#include "auv3/ui/ParameterControls.h"
#include "auv3/ui/ParameterUpdateQueue.h"
#include "platform/ui/ViewController.h"
#include "platform/units/Parameter.h"

class QObject;

namespace platform {
class MainThreadSignal;
}

namespace tessaly {

class AUv3ControllableVC {
public:
    virtual ~AUv3ControllableVC() = default;
    virtual std::shared_ptr<platform::AUParameterTree> parameterTree() const = 0;
    virtual std::vector<AUControlDefinition> auParameterControls() const = 0;
    virtual std::optional<platform::AUParameterObserverToken> parameterObserverToken() const = 0;
    virtual void setParameterObserverToken(std::optional<platform::AUParameterObserverToken> token) = 0;
    virtual void connectParametersToUI(std::shared_ptr<platform::AUParameterTree> parameterTree) = 0;
    // Shows every control's parameter value (0 for an unbound control), printing a line for each.
    virtual void updateControls();
    bool isStandalone() const;
};

class AUv3ControlPanel : public platform::UIViewController, public AUv3ControllableVC {
public:
    AUv3ControlPanel();
    ~AUv3ControlPanel() override;

    std::vector<AUControlDefinition> auParameterControls() const override { return {}; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return parameterTree_; }
    virtual void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) { parameterTree_ = std::move(tree); }
    std::optional<platform::AUParameterObserverToken> parameterObserverToken() const override { return token_; }
    void setParameterObserverToken(std::optional<platform::AUParameterObserverToken> token) override { token_ = token; }
    // Stores the tree, makes the observer token at the first connection only, then binds every
    // definition to the first parameter with its identifier (unbound when there is none).
    void connectParametersToUI(std::shared_ptr<platform::AUParameterTree> parameterTree) override;
    // Registers the observer on the tree and keeps its token; nothing without a tree.
    virtual void generateTokenFromTree(const std::shared_ptr<platform::AUParameterTree>& parameterTree);

    // Called each time the view is shown; the base refreshes the controls.
    virtual void viewWillAppear(bool animated);
    void viewDidLoad() override;

    // Hands queued changes to the controls bound to their addresses (main thread); a change
    // wakes the main thread for it, tests may call it too. Returns the number of changes delivered.
    size_t deliverParameterUpdates();

protected:
    // One change for one bound definition, on the main thread.
    virtual void applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value);

private:
    void watchAppearance();
    std::shared_ptr<platform::AUParameterTree> parameterTree_;
    std::optional<platform::AUParameterObserverToken> token_;
    // The tree the observer was added to, so it can be removed when the panel goes.
    std::weak_ptr<platform::AUParameterTree> observedTree_;
    std::shared_ptr<ParameterUpdateQueue> updates_;
    std::shared_ptr<platform::MainThreadSignal> updatesSignal_;
    std::unique_ptr<QObject> appearanceWatcher_;
};

}  // namespace tessaly
