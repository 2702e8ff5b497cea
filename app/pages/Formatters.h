#pragma once
// Small helpers several screens share: the controller that owns a view, whole-percent and pan
// texts, and the root view's segue identifiers.
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"

namespace tessaly {

// Walks the responder chain: the first view controller above the view, or null.
platform::UIViewController* parentViewController(const platform::UIView* view);

// (value - lower) / (upper - lower) as a whole percentage ("50%").
std::string percentageStringFrom(float value, float lower, float upper);
// The fraction times 100, truncated toward zero, then "%". A product that is not finite or
// outside the integer range gives "0%" (an empty range, a NaN value).
std::string percentageString(float fraction);
// "25% right", "-25% left", "0% " for a pan value (negative to the left).
std::string panPercentageString(float value);

enum class PanelSegue { headerSegue, mainPanelSegue, morePanelSegue, presetsPanelSegue };
std::optional<PanelSegue> panelSegue(const std::string& rawValue);
std::string rawValue(PanelSegue segue);

}  // namespace tessaly
