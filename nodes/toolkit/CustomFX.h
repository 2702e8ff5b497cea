#pragma once
// The shape of the toolkit's one-control composites: they build their nodes around one input
// and expose the last one as `output`.
#include <memory>

#include "engine/Node.h"

namespace corvo {

class CustomNode {
public:
    virtual ~CustomNode() = default;
    virtual std::shared_ptr<tessaly::Node> output() const = 0;
    virtual void setToDefaultValues() = 0;
};

class CustomFX : public CustomNode {
public:
    virtual bool bypassed() const = 0;
    virtual void routeAudio(std::shared_ptr<tessaly::Node> input) = 0;
    // routeAudio, then setToDefaultValues.
    void setupAndInit(std::shared_ptr<tessaly::Node> input) {
        routeAudio(std::move(input));
        setToDefaultValues();
    }
};

}  // namespace corvo
