/*
 * Moves values between a control's own scale and its parameter's 0...1 scale. A user's move enters
 * through the action set by installAction, is normalised where the control has a range, and
 * reaches the parameter through writeNormalised, which adds the observer token and a host time.
 */
#include "auv3/ui/ParameterControls.h"

#include <cmath>

#include "platform/audio/Time.h"

namespace tessaly {

void AUParameterUIControl::setup(std::shared_ptr<platform::AUParameter> parameter,
                                 std::optional<platform::AUParameterObserverToken> token, float defaultNormalisedValue) {
    parameter_ = parameter;
    token_ = token;
    applyDefault(defaultNormalisedValue);
    // Rebinding keeps the first action, which looks the parameter up at each move; adding another
    // could write every move twice.
    if (!actionInstalled_) {
        installAction();
        actionInstalled_ = true;
    }
}

std::optional<float> AUParameterUIControl::normalise(float value) const {
    const float lo = minValue(), hi = maxValue();
    // The hi > lo test also prevents a division by zero. On a scale of 20 to 220, a value of 70
    // gives 50 / 200 = 0.25.
    if (!std::isfinite(value) || !std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return std::nullopt;
    return (value - lo) / (hi - lo);
}

std::optional<float> AUParameterUIControl::denormalise(float normalised) const {
    const float lo = minValue(), hi = maxValue();
    if (!std::isfinite(normalised) || !std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    return lo + normalised * (hi - lo);
}

void AUParameterUIControl::writeNormalised(float normalised, uint64_t hostTime) const {
    // Locking once keeps the parameter alive until the write is finished.
    auto p = parameter_.lock();
    if (!p || !std::isfinite(normalised)) return;
    p->setValue(normalised, token_.value_or(0), hostTime, platform::AUParameterAutomationEventType::value);
}

void AUParameterUIControl::setAUParameterValue(float value) {
    if (parameter_.expired()) return;
    if (auto n = normalise(value)) writeNormalised(*n, platform::mach_absolute_time());
}

std::optional<platform::AUParameterAddress> AUParameterUIControl::paramAddress() const {
    if (auto p = parameter_.lock()) return p->address();
    return std::nullopt;
}

std::string AUParameterUIControl::paramID() const {
    if (auto p = parameter_.lock()) return p->identifier();
    return "no param set";
}

void AUParameterSlider::installAction() {
    addTarget(platform::UIControlEvent::valueChanged, [this] { setAUParameterValue(value()); });
}

void ToggleViewAUv3::installAction() {
    callback = [this](bool on) {
        if (!parameter()) return;
        writeNormalised(on ? 1.0f : 0.0f, platform::mach_absolute_time());
    };
}

}  // namespace tessaly
