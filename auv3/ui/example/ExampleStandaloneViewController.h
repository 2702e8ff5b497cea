#pragma once
// The sample conductor's screen: a volume slider bound to "masterVolume" and a release slider
// whose parameter the sample conductor does not have (it stays unbound).
#include <memory>

#include "auv3/ExampleSynthConductor.h"
#include "auv3/ui/ControlPanel.h"


namespace tessaly {

class ExampleStandaloneViewController : public AUv3ControlPanel {
public:
    // The conductor is made here unless one is given.
    explicit ExampleStandaloneViewController(std::shared_ptr<AUV3ConductorProtocol> conductor = nullptr);

    const std::shared_ptr<AUV3ConductorProtocol>& conductor() const { return conductor_; }
    AUParameterSlider* volumeSlider() const { return volumeSlider_; }
    AUParameterSlider* releaseSlider() const { return releaseSlider_; }

    std::vector<AUControlDefinition> auParameterControls() const override;
    void loadView() override;
    // Standalone: binds the sliders to the conductor's tree; then starts the conductor.
    void viewDidLoad() override;

    static constexpr double kWidth = 360, kHeight = 200;

protected:
    // Prints "updating <id> to <value>" and shows the value.
    void applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) override;

private:
    std::shared_ptr<AUV3ConductorProtocol> conductor_;
    AUParameterSlider* volumeSlider_ = nullptr;
    AUParameterSlider* releaseSlider_ = nullptr;
};

}  // namespace tessaly
