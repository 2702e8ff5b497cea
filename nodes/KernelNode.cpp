/*
 * Turns a parameter table row into a node parameter definition, finding the address by the row's
 * registered name.
 */
#include "nodes/KernelNode.h"

#include "kernels/DSPBase.h"

namespace tessaly {

NodeParameterDef makeNodeParameterDef(const KernelParameterSpec& spec) {
    return NodeParameterDef(spec.identifier, spec.name, tyGetParameterAddress(spec.registeredName), spec.defaultValue,
                            {spec.minimum, spec.maximum}, spec.unit, spec.flags);
}

}  // namespace tessaly
