#pragma once
// The drag knob: a value in a range, changed by dragging, reset by a double tap (knobs from
// interface files), reported with value-changed; values pushed from code report nothing.
#include <string>

#include "platform/ui/View.h"

namespace faro {

// The shortest decimal text of a double, with ".0" on whole numbers ("1.0", "0.25", "1e+20").
std::string shortestDecimal(double value);
std::string shortestDecimal(float value);

class Knob : public platform::UIControl {
public:
    explicit Knob(const QRectF& frame = {}, QWidget* parent = nullptr);
    explicit Knob(platform::Coder, QWidget* parent = nullptr);

    bool shouldRound = false;
    float knobSensitivity = 0.005f;
    double maximumValue = 1.0;
    double minimumValue = 0.0;
    float defaultValue = 0.0f;

    float value() const { return float(knobValue_); }
    float normalisedValue() const;

    virtual void updateUI(float normalised);            // updateUI(normalised:)
    virtual void updateUIDenormalised(float value);     // updateUI(denormalised:)
    virtual void setToValue(float denormalised);
    virtual void resetToDefault();
    virtual void refreshKnobPosition();

    bool beginTracking(const platform::UITouch& touch) override;
    bool continueTracking(const platform::UITouch& touch) override;

protected:
    struct Range {
        float lower, upper;
    };
    // Ends the program when the minimum is not below the maximum.
    Range range() const;
    void requireOrderedRange() const { (void)range(); }
    void baseUpdateUI(float value);  // the base behaviour every override ends with
    double knobValue_ = 0.0;
    QPointF previousLocation_;

private:
    void setUpKnob();
    void doubleTapped() { resetToDefault(); }
};

}  // namespace faro
