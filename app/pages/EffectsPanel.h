#pragma once
// The effects page: phaser, tempo-synced delay, heat distortion and the harmonic filter, twenty
// controls bound by identifier with their value texts underneath.
#include <memory>
#include <vector>

#include "app/pages/PagesModel.h"
#include "auv3/ui/ControlPanel.h"
#include "auv3/ui/ParameterControls.h"
#include "platform/ui/View.h"

namespace tessaly {

class FXPanelViewController : public AUv3ControlPanel {
public:
    std::vector<AUControlDefinition> auParameterControls() const override { return controls_; }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    AUParameterUIControl* control(const std::string& id) const;

    // Value texts; weak: the root owns the model and the page.
    std::weak_ptr<PagesModel> model;

protected:
    void applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) override;

private:
    void showValueText(size_t index);
    std::vector<AUControlDefinition> controls_;
    std::vector<platform::UILabel*> valueLabels_;
};

}  // namespace tessaly
