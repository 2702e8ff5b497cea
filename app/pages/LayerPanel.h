#pragma once
// The layer page: per layer its volume, semitone, detune, pan, filter and envelope knobs, the link
// that makes layer 2's filter follow layer 1's (layer 2's filter knobs dim while it is on), and a
// button per layer naming its sound, which opens that layer's sound picker.
#include <memory>
#include <vector>

#include "app/pages/PageParts.h"
#include "app/pages/PagesModel.h"
#include "app/pages/SoundPicker.h"
#include "auv3/ui/ControlPanel.h"
#include "auv3/ui/ParameterControls.h"
#include "platform/ui/View.h"

namespace tessaly {

class MorePanelViewController : public AUv3ControlPanel,
                                public PageAppearance,
                                public SoundPickerControllerDelegate {
public:
    std::vector<AUControlDefinition> auParameterControls() const override { return controls_; }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool) override {}
    void viewWillDisappear(bool) override {}

    // Sound titles, the loads of picked sounds and the pickers' table; weak: the root owns the
    // model and the page.
    std::weak_ptr<PagesModel> soundDataSource;
    std::weak_ptr<PagesModel> delegate;
    std::weak_ptr<PagesModel> soundPickerDataSource;

    // Open the layer's picker with its sound selected.
    void soundPickerOneTapped();
    void soundPickerTwoTapped();
    // A picker's choice: loaded into its layer at once; the picker stays open.
    void soundPicker(SoundPickerController& picker, const PagesModel::SoundEntry& sound) override;
    // Made on first use (layer 1 or 2).
    const std::shared_ptr<SoundPickerController>& soundPicker(int layer);
    // Titles both buttons "<id>: <name>", only when both layers have a sound.
    void updateSoundButtons();
    void setLayer2FilterControlsEnabled(bool enabled);

    platform::UIButton* soundButton(int layer) const { return layer == 1 ? sound1_ : sound2_; }
    AUParameterUIControl* control(const std::string& id) const;
    static constexpr float kDimmedAlpha = 0.3f;

protected:
    void applyParameterUpdate(const AUControlDefinition& definition, platform::AUValue value) override;

private:
    void showValueText(size_t index);
    std::vector<AUControlDefinition> controls_;
    std::vector<platform::UILabel*> valueLabels_;
    platform::UIButton *sound1_ = nullptr, *sound2_ = nullptr;
    ToggleViewAUv3* link_ = nullptr;
    std::shared_ptr<SoundPickerController> soundPicker1_, soundPicker2_;
    void openPicker(int layer);
};

}  // namespace tessaly
