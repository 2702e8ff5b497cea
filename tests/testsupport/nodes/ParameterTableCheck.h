#pragma once
// Compares node parameter definitions with expected rows: identifier, display name, default,
// range, unit, flags, and the address registered for the kernel's parameter name.
#include <gtest/gtest.h>

#include <string>

#include "engine/NodeParameter.h"
#include "kernels/DSPBase.h"
#include "nodes/KernelNode.h"

namespace testsupport {

struct ExpectedParameter {
    const tessaly::NodeParameterDef& def;
    const char* identifier;
    const char* name;
    const char* registeredName;
    float defaultValue, minimum, maximum;
    platform::AudioUnitParameterUnit unit;
    platform::AudioUnitParameterOptions flags = tessaly::AudioUnitParameterOptionsDefault;
};

inline void expectDefinition(const ExpectedParameter& e) {
    SCOPED_TRACE(e.registeredName);
    EXPECT_EQ(e.def.identifier, e.identifier);
    EXPECT_EQ(e.def.name, e.name);
    EXPECT_EQ(e.def.address, tessaly::tyGetParameterAddress(e.registeredName));
    EXPECT_EQ(e.def.defaultValue, e.defaultValue);
    EXPECT_EQ(e.def.range.lower, e.minimum);
    EXPECT_EQ(e.def.range.upper, e.maximum);
    EXPECT_EQ(e.def.unit, e.unit);
    EXPECT_EQ(e.def.flags, e.flags);
}

}  // namespace testsupport
