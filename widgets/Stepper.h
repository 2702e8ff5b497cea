/*
 * Declares the stepper view and the interface through which it reports its value. The owner sets a
 * delegate and the look, and the view creates and drives its own three subviews.
 */
#pragma once
// An integer stepper over -3...3: a down button, the value and an up button.
#include <memory>

#include "widgets/Buttons.h"
#include "widgets/Labels.h"

namespace faro {

class StepperButtons;

class StepperDelegate {
public:
    virtual ~StepperDelegate() = default;
    // Called once per button press, after clamping, with the value the stepper now holds.
    virtual void stepperValueChanged(StepperButtons& stepper, int value) = 0;
};

class StepperButtons : public platform::UIView {
public:
    explicit StepperButtons(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit StepperButtons(platform::Coder, QWidget* parent = nullptr);

    // Shared ownership: the stepper keeps its delegate alive. It may be null, in which case
    // presses only change the number shown.
    std::shared_ptr<StepperDelegate> delegate;
    platform::UIImagePtr upOnImage, upOffImage, downOnImage, downOffImage;
    // Copied to the subviews by updateIBVars, so a colour set later shows at the next layout.
    QColor buttonOnColor{153, 153, 153};
    QColor buttonOffColor{65, 70, 77};
    QColor textBackgroundColor{153, 153, 153};
    QColor textColor = Qt::white;
    float fontScale = 0.6f;

    MomentaryButton* dnButton() const { return dn_; }
    MomentaryButton* upButton() const { return up_; }
    ScaledLabel* textLabel() const { return label_; }
    int value() const { return currentValue_; }

    double usableWidth() const;
    double buttonWidth() const;
    double labelWidth() const;
    void layoutSubviews() override;

private:
    void setUpStepper();
    void resizeSubViews();
    void updateIBVars();
    void stepDownValue();
    void stepUpValue();
    void stepped();
    MomentaryButton* dn_ = nullptr;
    MomentaryButton* up_ = nullptr;
    ScaledLabel* label_ = nullptr;
    int currentValue_ = 0;
    int minValue_ = -3;
    int maxValue_ = 3;
};

}  // namespace faro
