/*
 * Drives a left and a right distortion module from four shared glides. process() hands run() a
 * lambda that steps each glide once and writes the value to both sides.
 */
#include "kernels/signal/TanhDistortionDSP.h"

namespace tessaly {

TanhDistortionDSP::TanhDistortionDSP() {
    parameters[pregainAddress] = &pregain_;
    parameters[postgainAddress] = &postgain_;
    parameters[positiveShapeParameterAddress] = &positiveShapeParameter_;
    parameters[negativeShapeParameterAddress] = &negativeShapeParameter_;
}

void TanhDistortionDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_dist& left, sp_dist& right) noexcept {
        const float pregain = pregain_.getAndStep();
        left.pregain = right.pregain = pregain;
        const float postgain = postgain_.getAndStep();
        left.postgain = right.postgain = postgain;
        const float positiveShapeParameter = positiveShapeParameter_.getAndStep();
        // shape1 takes the positive parameter and shape2 the negative; exchanging them would swap
        // the meaning of addresses 2 and 3.
        left.shape1 = right.shape1 = positiveShapeParameter;
        const float negativeShapeParameter = negativeShapeParameter_.getAndStep();
        left.shape2 = right.shape2 = negativeShapeParameter;
    });
}

}  // namespace tessaly
