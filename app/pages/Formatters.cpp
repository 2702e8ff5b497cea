/*
 * Finds the controller above a view, turns fractions into percentage and pan texts, and converts
 * segue identifiers to and from strings. The percentage texts share one truncating conversion, so
 * they round and handle extreme values alike.
 */
#include "app/pages/Formatters.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "instrument/common/DisplayTexts.h"

namespace tessaly {

// The search starts at the view's next responder and passes through views only; any other
// responder that is not a controller ends it with null.
platform::UIViewController* parentViewController(const platform::UIView* view) {
    const platform::UIResponder* r = view ? view->next() : nullptr;
    while (r) {
        if (auto* c = dynamic_cast<const platform::UIViewController*>(r)) return const_cast<platform::UIViewController*>(c);
        if (!dynamic_cast<const platform::UIView*>(r)) return nullptr;
        r = r->next();
    }
    return nullptr;
}

namespace {

// Truncation toward zero of a single-precision product without its float noise (as the parameter
// texts take it); 0 for NaN or infinity, the integer limits beyond them.
long long truncatedPercent(float fraction) {
    // Noise is removed before truncating, as a product a hair below a whole number would otherwise
    // lose a full percent.
    const float product = oxal::withoutFloatNoise(fraction * 100.0f);
    if (!std::isfinite(product)) return 0;
    constexpr float lo = float(std::numeric_limits<int32_t>::min());
    constexpr float hi = 2147483520.0f;  // the largest float below 2^31
    if (product <= lo) return std::numeric_limits<int32_t>::min();
    if (product >= hi) return (long long)hi;
    return (long long)std::trunc(product);
}

}  // namespace

std::string percentageString(float fraction) { return std::to_string(truncatedPercent(fraction)) + "%"; }

std::string percentageStringFrom(float value, float lower, float upper) {
    return percentageString((value - lower) / (upper - lower));
}

// The side is added only when the truncated number is not zero: 0.004 becomes 0 and reads "0% ",
// while -0.259 reads "-25% left".
std::string panPercentageString(float value) {
    const long long n = truncatedPercent(value);
    std::string text = std::to_string(n) + "% ";
    if (n != 0) text += value > 0 ? "right" : "left";
    return text;
}

// Compares against rawValue, so the spellings live in one place; a new enumerator must also be
// added to this list to be found.
std::optional<PanelSegue> panelSegue(const std::string& raw) {
    for (auto s : {PanelSegue::headerSegue, PanelSegue::mainPanelSegue, PanelSegue::morePanelSegue,
                   PanelSegue::presetsPanelSegue})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string rawValue(PanelSegue segue) {
    switch (segue) {
        case PanelSegue::headerSegue: return "headerSegue";
        case PanelSegue::mainPanelSegue: return "mainPanelSegue";
        case PanelSegue::morePanelSegue: return "morePanelSegue";
        case PanelSegue::presetsPanelSegue: return "presetsPanelSegue";
    }
    return {};
}

}  // namespace tessaly
