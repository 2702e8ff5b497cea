/*
 * Builds a page of two labelled sliders over a conductor and names the parameter each one stands
 * for. loadView creates the sliders, viewDidLoad binds them when standalone and starts the
 * conductor, and later changes arrive through applyParameterUpdate.
 */
#include "auv3/ui/example/ExampleStandaloneViewController.h"
#include "platform/foundation/Console.h"

#include <cstdio>

namespace tessaly {

ExampleStandaloneViewController::ExampleStandaloneViewController(std::shared_ptr<AUV3ConductorProtocol> conductor)
    : conductor_(conductor ? std::move(conductor) : std::make_shared<ExampleSynthConductor>()) {
    preferredContentSize = QSizeF(kWidth, kHeight);
}

// Before loadView both control pointers are null; the base class skips such entries.
std::vector<AUControlDefinition> ExampleStandaloneViewController::auParameterControls() const {
    return {{"masterVolume", 0.5f, volumeSlider_}, {"volumeRelease", 0.5f, releaseSlider_}};
}

void ExampleStandaloneViewController::loadView() {
    auto* root = new platform::UIView(QRectF(0, 0, kWidth, kHeight));
    root->setBackgroundColor(platform::SystemColor::background());
    auto addLabel = [root](const char* text, double y) {
        auto* label = new platform::UILabel(QRectF(20, y, kWidth - 40, 24));
        label->setText(text);
        label->setFont(platform::systemFont(15, true), 15);
        root->addSubview(label);
    };
    addLabel("Volume", 24);
    // The range is set before any binding, because shown values are scaled through it.
    volumeSlider_ = new AUParameterSlider(QRectF(20, 52, kWidth - 40, 32));
    volumeSlider_->minimumValue = 0;
    volumeSlider_->maximumValue = 1;
    root->addSubview(volumeSlider_);
    addLabel("Release", 104);
    releaseSlider_ = new AUParameterSlider(QRectF(20, 132, kWidth - 40, 32));
    releaseSlider_->minimumValue = 0;
    releaseSlider_->maximumValue = 1;
    root->addSubview(releaseSlider_);
    setView(root);
}

void ExampleStandaloneViewController::viewDidLoad() {
    // The base call comes first to install the watcher that refreshes the sliders on each show.
    AUv3ControlPanel::viewDidLoad();
    if (isStandalone()) connectParametersToUI(conductor_->parameterTree());
    // Runs in both cases, after any binding, so the observer is already registered when the
    // conductor starts.
    conductor_->start();
}

void ExampleStandaloneViewController::applyParameterUpdate(const AUControlDefinition& definition,
                                                           platform::AUValue value) {
    // Reached only for a control whose address matched, so it is non-null here.
    platform::printDetail("updating " + definition.control->paramID() + " to " + faro::shortestDecimal(value));
    definition.control->updateUIValue(value);
}

}  // namespace tessaly
