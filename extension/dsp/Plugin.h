#pragma once
// The instrument audio unit as an LV2 plug-in: instantiate, activate, run, deactivate and cleanup
// create the conductor and its unit, allocate its render resources, render, release them and free
// both. Control ports carry the 61 parameters, the atom input MIDI, the host's time position and
// the UI's messages; the atom output the meters, texts, sounds and states for the UI.
#include <lv2/core/lv2.h>

#include <memory>

namespace oxal {
class Conductor;
class OxalSynth_AudioUnit;
}  // namespace oxal

namespace oxal::lv2 {

// The plug-in's descriptor (the DSP binary's lv2_descriptor hands out only this one).
const LV2_Descriptor* dspDescriptor();

// For tests that run the plug-in in their own process: the instance's conductor and unit.
std::weak_ptr<Conductor> conductorOf(LV2_Handle instance);
std::shared_ptr<OxalSynth_AudioUnit> unitOf(LV2_Handle instance);

}  // namespace oxal::lv2
