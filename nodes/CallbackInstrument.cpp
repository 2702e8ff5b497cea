/*
 * Builds an instrument node on the "clbk" kernel and, if a function is given, moves it into that
 * kernel's DSP object.
 */
#include "nodes/CallbackInstrument.h"

#include "kernels/signal/CallbackInstrumentDSP.h"

namespace tessaly {

CallbackInstrument::CallbackInstrument(Callback midiCallback) : KernelNode(KernelUnitForm::instrument, "clbk") {
    if (midiCallback) tyCallbackInstrumentSetCallback(tessalyAU(*avAudioNode()).dsp(), std::move(midiCallback));
}

}  // namespace tessaly
