/*
 * Builds parameter trees, looks parameters up by address or key path, and spreads value changes to
 * observers. Trees are made from the leaves up: children are owned by shared_ptr, while links to
 * the parent and the tree are raw pointers that the destructors clear. setValue stores the value,
 * calls the tree's implementor callback, then notify walks from the node to the root through both
 * observer lists. Where the tree has callbacks for reading a value or converting it to or from
 * text, they replace the built-in way.
 */
#include "platform/units/Parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

std::string AUParameterNode::keyPath() const {
    std::string path = identifier_;
    // Stops at the first ancestor with an empty identifier. A parameter cutoff in a group filter
    // gives filter.cutoff.
    for (const AUParameterNode* node = parent_; node && !node->identifier_.empty(); node = node->parent_)
        path = node->identifier_ + "." + path;
    return path;
}

AUParameterObserverToken AUParameterNode::tokenByAddingParameterObserver(AUParameterObserver observer) {
    // The low bit tells the two lists apart: 0 for value observers, 1 for automation observers. A
    // list token of 257 becomes 514 here and 515 in the automation variant, and shifting right by
    // one restores it.
    return observers_.add(std::move(observer)) << 1;
}

AUParameterObserverToken AUParameterNode::tokenByAddingParameterAutomationObserver(
    AUParameterAutomationObserver observer) {
    return (automationObservers_.add(std::move(observer)) << 1) | 1;
}

void AUParameterNode::removeParameterObserver(AUParameterObserverToken token) {
    if (token == 0) return;
    if (token & 1)
        automationObservers_.remove(token >> 1);
    else
        observers_.remove(token >> 1);
}

void AUParameterNode::notify(AUParameterObserverToken originator, AUParameterAddress address, AUValue value,
                             AUParameterAutomationEventType type, uint64_t hostTime) const {
    // Lives on the stack and is passed by pointer, so an automation observer must copy what it
    // wants to keep after it returns.
    AUParameterAutomationEvent event{hostTime, address, value, type, 0};
    for (const AUParameterNode* node = this; node; node = node->parent_) {
        // Gesture events reach automation observers only. The originator is passed on just to the
        // list its low bit names; the other list gets 0, which skips nobody. So 514 skips value
        // observer 257 but not an automation observer whose list token is also 257.
        if (type == AUParameterAutomationEventType::value)
            node->observers_.forEach((originator & 1) ? 0 : (originator >> 1), address, value);
        node->automationObservers_.forEach((originator & 1) ? (originator >> 1) : 0, size_t(1), &event);
    }
}

AUValue AUParameter::value() const {
    // A provider's answer is returned directly and is not written to value_.
    if (auto* t = tree(); t && t->implementorValueProvider)
        return t->implementorValueProvider(const_cast<AUParameter*>(this));
    return value_.load(std::memory_order_relaxed);
}

void AUParameter::setValue(AUValue value) { setValue(value, 0, 0, AUParameterAutomationEventType::value); }

void AUParameter::setValue(AUValue value, AUParameterObserverToken originator, uint64_t hostTime,
                           AUParameterAutomationEventType eventType) {
    // Stored as given, without clamping to min_ and max_. It comes before the callbacks so that
    // one that reads the value back, with no provider set, gets the new one.
    value_.store(value, std::memory_order_relaxed);
    // Other event types still store the value and reach automation observers, but not the
    // implementor.
    if (eventType == AUParameterAutomationEventType::value)
        if (auto* t = tree(); t && t->implementorValueObserver) t->implementorValueObserver(this, value);
    notify(originator, address_, value, eventType, hostTime);
}

void AUParameter::postGesture(AUParameterAutomationEventType eventType, AUParameterObserverToken originator,
                              uint64_t hostTime) const {
    // Stores nothing: the event carries the current value, which comes from the provider if there
    // is one.
    notify(originator, address_, value(), eventType, hostTime);
}

std::string AUParameter::stringFromValue(const AUValue* value) const {
    if (auto* t = tree(); t && t->implementorStringFromValueCallback)
        return t->implementorStringFromValueCallback(const_cast<AUParameter*>(this), value);
    AUValue v = value ? *value : this->value();
    // The range is checked before the cast because converting a float that does not fit in a long
    // is undefined. With three strings, 1.7 gives the one at index 1, while 3 and -1 fall through
    // and print as 3.00 and -1.00.
    if (!valueStrings_.empty() && std::isfinite(v) && v >= 0 && v < float(valueStrings_.size())) {
        long index = long(v);
        if (index >= 0 && size_t(index) < valueStrings_.size()) return valueStrings_[size_t(index)];
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", double(v));
    return buffer;
}

std::optional<AUValue> AUParameter::valueFromString(const std::string& text) const {
    if (auto* t = tree(); t && t->implementorValueFromStringCallback)
        return t->implementorValueFromStringCallback(const_cast<AUParameter*>(this), text);
    // Labels are tried before numbers, so a label 10 at index 2 gives 2. The match is exact,
    // including case.
    for (size_t i = 0; i < valueStrings_.size(); ++i)
        if (valueStrings_[i] == text) return AUValue(i);
    char* end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    // An unmoved end pointer means no number was found. Text after a number is ignored, so 3.5 dB
    // gives 3.5.
    if (end == text.c_str()) return std::nullopt;
    return v;
}

// Collects depth first in child order, and skips null children because both casts fail on them.
std::vector<std::shared_ptr<AUParameter>> AUParameterGroup::allParameters() const {
    std::vector<std::shared_ptr<AUParameter>> out;
    for (const auto& child : children_) {
        if (auto parameter = std::dynamic_pointer_cast<AUParameter>(child))
            out.push_back(parameter);
        else if (auto group = std::dynamic_pointer_cast<AUParameterGroup>(child)) {
            auto inner = group->allParameters();
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// Children may outlive the group through other shared_ptrs, so their raw parent link must be
// cleared. Only links that still point here are touched.
AUParameterGroup::~AUParameterGroup() {
    for (auto& child : children_)
        if (child && child->parent_ == this) child->parent_ = nullptr;
}

// Runs before the base destructor, so parameters held elsewhere lose their tree link first and
// their parent link after that.
AUParameterTree::~AUParameterTree() {
    for (auto& parameter : byAddress_)
        if (parameter->tree_ == this) parameter->tree_ = nullptr;
}

void AUParameterGroup::adopt(std::vector<std::shared_ptr<AUParameterNode>> children) {
    children_ = std::move(children);
    for (auto& child : children_)
        if (child) child->parent_ = this;
}

std::shared_ptr<AUParameter> AUParameterTree::createParameter(const std::string& identifier, const std::string& name,
                                                              AUParameterAddress address, AUValue min, AUValue max,
                                                              AudioUnitParameterUnit unit, const std::string& unitName,
                                                              AudioUnitParameterOptions flags,
                                                              std::vector<std::string> valueStrings,
                                                              std::vector<AUParameterAddress> dependentParameters) {
    std::shared_ptr<AUParameter> parameter(new AUParameter());
    parameter->identifier_ = identifier;
    parameter->displayName_ = name;
    parameter->address_ = address;
    parameter->min_ = min;
    parameter->max_ = max;
    parameter->unit_ = unit;
    parameter->unitName_ = unitName;
    parameter->flags_ = flags;
    parameter->valueStrings_ = std::move(valueStrings);
    parameter->dependents_ = std::move(dependentParameters);
    // A new parameter starts at its minimum.
    parameter->value_.store(min);
    return parameter;
}

std::shared_ptr<AUParameterGroup> AUParameterTree::createGroup(const std::string& identifier, const std::string& name,
                                                               std::vector<std::shared_ptr<AUParameterNode>> children) {
    // All children are checked before adopt changes any, so a refusal leaves them as they were. A
    // child that already has a parent cannot join a second group.
    for (const auto& child : children)
        if (!child || child->parent_) return nullptr;
    std::shared_ptr<AUParameterGroup> group(new AUParameterGroup(identifier, name));
    group->adopt(std::move(children));
    return group;
}

std::shared_ptr<AUParameterTree> AUParameterTree::createTree(std::vector<std::shared_ptr<AUParameterNode>> children) {
    for (const auto& child : children)
        if (!child || child->parent_) return nullptr;
    std::shared_ptr<AUParameterTree> tree(new AUParameterTree());
    tree->adopt(std::move(children));
    for (auto& parameter : tree->allParameters()) {
        // Catches a parameter listed twice, since its first visit has already set the link.
        // Returning destroys the local tree, whose destructors undo the links made so far.
        if (parameter->tree_) return nullptr;
        parameter->tree_ = tree.get();
        tree->byAddress_.push_back(parameter);
    }
    // The lookup by address needs this order. The sort is stable, so of parameters with equal
    // addresses the first in tree order is the one found.
    std::stable_sort(tree->byAddress_.begin(), tree->byAddress_.end(),
                     [](const auto& a, const auto& b) { return a->address() < b->address(); });
    return tree;
}

std::shared_ptr<AUParameter> AUParameterTree::parameter(AUParameterAddress address) const {
    // Binary search: safe on the render thread (no lock, no allocation).
    auto it = std::lower_bound(byAddress_.begin(), byAddress_.end(), address,
                               [](const auto& p, AUParameterAddress a) { return p->address() < a; });
    // lower_bound gives the first address not below the one asked for, which may be a larger one.
    if (it == byAddress_.end() || (*it)->address() != address) return nullptr;
    return *it;
}

std::shared_ptr<AUParameterNode> AUParameterTree::valueForKeyPath(const std::string& keyPath) const {
    const AUParameterGroup* group = this;
    std::shared_ptr<AUParameterNode> found;
    size_t start = 0;
    // Takes one part per pass: filter.cutoff finds filter among the tree's children, then cutoff
    // among that group's. If a part before a dot names a parameter, the cast below gives null and
    // the next pass returns nullptr. Among siblings with the same identifier the first wins.
    while (start <= keyPath.size()) {
        size_t dot = keyPath.find('.', start);
        std::string part = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!group) return nullptr;
        found = nullptr;
        for (const auto& child : group->children())
            if (child->identifier() == part) {
                found = child;
                break;
            }
        if (!found) return nullptr;
        if (dot == std::string::npos) return found;
        group = dynamic_cast<const AUParameterGroup*>(found.get());
        start = dot + 1;
    }
    return nullptr;
}

std::shared_ptr<AUParameter> AUParameterTree::parameter(const std::string& keyPath) const {
    // A path that names a group gives null, as does one that finds nothing.
    return std::dynamic_pointer_cast<AUParameter>(valueForKeyPath(keyPath));
}

}  // namespace platform

