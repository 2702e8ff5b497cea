#pragma once
// The header bar: the Main, More, FX and About tabs, the heads-up line (a tap opens the presets),
// the preset arrows, the dice and the save button. It decides nothing itself: every action is one
// request to its delegate, held weakly so the root it belongs to can go.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pages/Headsup.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class QVariantAnimation;

namespace tessaly {

class HeaderVCDelegate {
public:
    virtual ~HeaderVCDelegate() = default;
    virtual void showMainPanel() = 0;
    virtual void showMorePanel() = 0;
    virtual void showFXPanel() = 0;
    virtual void showAboutPanel() = 0;
    virtual void showPresetsPanel() = 0;
    virtual void loadRandomPreset() = 0;
    virtual void loadPreviousPreset() = 0;
    virtual void loadNextPreset() = 0;
    virtual void showSavePopup(const std::string& oldName) = 0;
};

// A drawn tab: value 1 selected, 0 not; a touch toggles it and reports the new value.
class NavButton : public platform::UIButton {
public:
    explicit NavButton(const std::string& name, QWidget* parent = nullptr);
    std::function<void(double)> callback = [](double) {};
    double value = 0;
    // The tab's name stays here so every refresh can draw it.
    const std::string name;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // One touch, as touchesBegan runs it for each touch.
    virtual void touch();

protected:
    void touchesBegan(const std::vector<platform::UITouch>& touches) override;
    void touchesEnded(const std::vector<platform::UITouch>&) override {}
    void updateAppearance();

private:
    bool selected_ = false;
};

// A tab among others: a touch deselects all of them, then leaves itself selected.
class HeaderNavButton : public NavButton {
public:
    using NavButton::NavButton;
    std::vector<NavButton*> alternateButtons;
    void touch() override;
};

class HeaderViewController : public platform::UIViewController, public HeadsupDelegate {
public:
    static constexpr double kHeight = 48;
    void loadView() override;
    void viewDidLoad() override;

    std::weak_ptr<HeaderVCDelegate> delegate;
    // The current preset's name for the save popup; none gives "New Preset".
    std::function<std::optional<std::string>()> currentPresetName;

    void showHeadsup(const HeadsupNotifier& notifier, const std::string& text) override;

    // Actions.
    void diceTapped();
    void displayLabelTapped();
    void rightPresetPressed();
    void leftPresetPressed();
    void appNameTapped();
    void saveButtonPressed();

    HeaderNavButton* mainButton() const { return main_; }
    HeaderNavButton* moreButton() const { return more_; }
    HeaderNavButton* fxButton() const { return fx_; }
    HeaderNavButton* aboutButton() const { return about_; }
    platform::UILabel* displayLabel() const { return display_; }
    platform::UIButton* diceButton() const { return dice_; }
    platform::UIButton* leftButton() const { return left_; }
    platform::UIButton* rightButton() const { return right_; }
    platform::UIButton* saveButton() const { return save_; }
    const std::vector<HeaderNavButton*>& headerNavButtons() const { return navButtons_; }
    // Where the dice's spins end, in degrees (a half turn twice per tap), and where it is drawn.
    double diceRotation() const { return diceTurns_ * 180.0; }
    double diceAngle() const;
    bool isDiceSpinning() const;
    static constexpr int kDiceSpinMs = 400;

    HeaderViewController();
    ~HeaderViewController() override;

private:
    void selectMainTab();
    HeaderNavButton *main_ = nullptr, *more_ = nullptr, *fx_ = nullptr, *about_ = nullptr;
    platform::UIButton *dice_ = nullptr, *save_ = nullptr, *left_ = nullptr, *right_ = nullptr, *appName_ = nullptr;
    platform::UILabel* display_ = nullptr;
    platform::UIView* displayView_ = nullptr;
    std::vector<HeaderNavButton*> navButtons_;
    int diceTurns_ = 0;
    std::unique_ptr<QVariantAnimation> diceSpin_;
};

}  // namespace tessaly
