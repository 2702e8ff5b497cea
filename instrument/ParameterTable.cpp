/*
 * Turns the parameter rows into records and ties each record to the synthesizer: its setter
 * closure ends in applyParameter, its getter closure in readParameter. Records and rows are paired
 * by index, so both lists must keep the same order. applyParameter writes to nodes, to instrument
 * fields or to both, and readParameter answers in the parameter's own scale from one of these
 * places. The two switches therefore belong together: a case changed in one usually needs its
 * partner changed too. Linked filter parameters take a second pass, through the conductor's
 * parameter for layer 2.
 */
#include "instrument/ParameterTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "instrument/Conductor.h"
#include "instrument/OxalInstrument.h"

namespace oxal {

using tessaly::AUInstrumentParameter;

std::vector<AUInstrumentParameter> makeParameterRecords() {
    std::vector<AUInstrumentParameter> records;
    records.reserve(kParameterRows.size());
    // Record i comes from row i. The installers below rely on this, since they look up the Param
    // by index and do not compare addresses. The default is given in normalised form, so the row's
    // range and taper decide which real value it means.
    for (const auto& r : kParameterRows)
        records.push_back(AUInstrumentParameter::withDefaultNormalisedValue(
            std::string(r.name), r.normalisedDefault, {r.lower, r.upper}, r.taper, 0.5f, r.rounded, false,
            std::string(r.identifier), r.address));
    return records;
}

tessaly::InstrumentParameter::DisplayGetter displayGetter(uint64_t address, DisplayTextContext context) {
    // An empty function tells the caller that this record keeps its default display text.
    if (!hasOwnDisplayText(address)) return {};
    // The address and the context live inside the closure, so it can outlast this call. The first
    // float is ignored; the text is made from the second, together with the range and the name.
    return [address, context = std::move(context)](float, float value, tessaly::FloatRange range, const std::string& name) {
        return displayText(address, value, range, name, context);
    };
}

void installParameterSetters(std::vector<AUInstrumentParameter>& records, Conductor& conductor) {
    // Bounded by both lists: a record without a row gets no setter, and a short record list is not
    // overrun.
    for (size_t i = 0; i < records.size() && i < kParameterRows.size(); ++i) {
        const Param p = kParameterRows[i].param;
        // The closure shares ownership of the gate but holds the conductor as a bare pointer,
        // which may dangle later. That pointer may be used only after the visit has answered
        // non-null.
        records[i].setSetter([gate = conductor.lifetimeGate(), c = &conductor, p](float value) {
            // Named, so that the visit lasts to the end of the closure and covers the whole of
            // applyParameter; a temporary would end before the work starts.
            const platform::LifetimeGate<tessaly::AUParameterHolder>::Visit visit(*gate);
            if (visit.get()) applyParameter(*c, p, value);
        });
    }
}

void installParameterGetters(std::vector<AUInstrumentParameter>& records, Conductor& conductor) {
    for (size_t i = 0; i < records.size() && i < kParameterRows.size(); ++i) {
        const Param p = kParameterRows[i].param;
        records[i].setGetter([gate = conductor.lifetimeGate(), c = &conductor, p]() -> float {
            const platform::LifetimeGate<tessaly::AUParameterHolder>::Visit visit(*gate);
            // The 0 for a closed gate is a plain fallback and need not lie within the parameter's
            // range.
            return visit.get() ? readParameter(*c, p) : 0.0f;
        });
    }
}

namespace {

constexpr float flag(bool on) { return on ? 1.0f : 0.0f; }

// The index is not checked; the callers here pass 0 for layer 1 and 1 for layer 2.
corvo::SamplerLayer& layer(OxalInstrument& instrument, int index) { return *instrument.samplers->sampleLayers[size_t(index)]; }
const corvo::SamplerLayer& layer(const OxalInstrument& instrument, int index) {
    return *instrument.samplers->sampleLayers[size_t(index)];
}

// Layer 1's sampler, layer 2's, then the hiss (no list is made: setters may run on the render thread).
template <typename F>
void forEverySampler(OxalInstrument& instrument, F&& f) {
    // The callable is a template argument and is called directly, so no std::function is built and
    // nothing is allocated for it.
    for (const auto& l : instrument.samplers->sampleLayers) f(*l->sampler);
    f(*instrument.noiseSampler);
}

// Leaves the hiss out, unlike forEverySampler. Vibrato depth and speed go this way because their
// setters belong to the layer, not to the sampler.
template <typename F>
void forEveryLayer(OxalInstrument& instrument, F&& f) {
    for (const auto& l : instrument.samplers->sampleLayers) f(*l);
}

// Joins the switch and the depth into the one value the voices get. With the switch off, a depth
// of 0.4 is kept in oxalDepth while the voices get 0; switching on sends the 0.4. Both setters
// store their field before they call this.
void applyVibrato(OxalInstrument& instrument) {
    const float depth = instrument.oxalEnabled ? instrument.oxalDepth.load() : 0.0f;
    forEveryLayer(instrument, [&](corvo::SamplerLayer& l) { l.setVoiceVibratoDepth(depth); });
}


// Copies a layer-1 filter parameter onto layer 2 through its platform parameter (so layer 2's
// setter and notifications run) when the link is on.
void linkFilter(const Conductor& conductor, Param from, Param to) {
    // The link runs one way. The layer 2 cases do not call this, so the nested setter cannot come
    // back to layer 1 and loop.
    if (!conductor.oxalInstrument().layerFilterLinkEnable) return;
    // The normalised position is copied, not the value, so both layers end at the same value only
    // as far as their ranges and tapers agree.
    conductor.parameter(to).setNormalised(conductor.parameter(from).normalisedValue());
}

}  // namespace

// Runs on the writer's thread, possibly the render thread, so a new case must not block or
// allocate. It is noexcept: an exception thrown by anything called here ends the program.
void applyParameter(Conductor& conductor, Param param, float v) noexcept {
    OxalInstrument& in = conductor.oxalInstrument();
    const bool on = isOn(v);
    // There is no default label, so a compiler that checks enum switches can report a parameter
    // without a case. A value outside the list changes nothing.
    switch (param) {
        case Param::masterGain: in.masterAmplifier->setGain(v); break;
        case Param::limiterAmount: in.limiter->setAmount(v); break;
        case Param::layerMix:
            // Stored first, because updateLayerMix takes no argument and works out both layers'
            // gains from this field.
            in.layerMix = v;
            in.updateLayerMix();
            break;
        case Param::oxalEnable:
            in.oxalEnabled = on;
            applyVibrato(in);
            break;
        case Param::oxalDepth:
            in.oxalDepth = v;
            applyVibrato(in);
            break;
        case Param::oxalSpeed:
            in.oxalSpeed = v;
            // Sent even while the vibrato is switched off; its depth is 0 then, and the speed is
            // already right when it comes on.
            forEveryLayer(in, [&](corvo::SamplerLayer& l) { l.setVoiceVibratoFrequency(v); });
            break;
        case Param::oxalNoise:
            in.oxalNoiseLevel = v;
            // The hiss level is this sampler's volume alone. oxalEnable acts on the vibrato depth
            // and does not mute the hiss.
            in.noiseSampler->masterVolume = v;
            break;
        case Param::autoPanDepth: in.panner->depth = v; break;
        case Param::autoPanRate: in.panner->frequency = v; break;
        case Param::tremoloDepth: in.tremolo->depth = v; break;
        case Param::tremoloRate: in.tremolo->frequency = v; break;
        case Param::monoEnable:
            in.isMonophonic = on;
            // The samplers take switches as 0 or 1 floats. The hiss sampler is included here, as
            // for legato and glide, so that its voices follow the same rules as the layers'
            // voices.
            forEverySampler(in, [&](tessaly::Sampler& s) { s.isMonophonic = flag(on); });
            break;
        case Param::legatoEnable:
            in.isLegato = on;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.isLegato = flag(on); });
            break;
        case Param::glideRate:
            in.glideDuration = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.glideRate = v; });
            break;
        // Inverted, as the node is told when to be bypassed: a parameter that is on means bypass
        // off.
        case Param::reverbEnable: in.verb->setBypass(!on); break;
        case Param::reverbSize: in.verb->setVerbAmount(v); break;
        case Param::reverbLocut:
            in.loCut = v;
            in.verb->setLoCut(v);
            break;
        case Param::reverbMix: in.verb->setMix(v); break;
        case Param::vintageEnable:
            in.vintageEnabled = on;
            // Switched by the mix: at 0 percent the effect adds nothing, but it is not bypassed.
            // The decimation can be changed meanwhile and is heard at the next switch-on.
            in.vintageEffect->finalMix = on ? 100.0f : 0.0f;
            break;
        case Param::vintageLofi:
            in.vintageAmount = v;
            in.vintageEffect->decimation = v;
            break;
        case Param::layer1Volume:
            in.layer1Volume = v;
            // The volume sits in the sampler, whereas the layer mix works on the layer's
            // attenuator, so the two settings do not overwrite each other.
            layer(in, 0).sampler->masterVolume = v;
            break;
        case Param::layer2Volume:
            in.layer2Volume = v;
            layer(in, 1).sampler->masterVolume = v;
            break;
        case Param::layer1Semi: layer(in, 0).setSemitoneOffset(v); break;
        case Param::layer2Semi: layer(in, 1).setSemitoneOffset(v); break;
        case Param::layer1Detune: layer(in, 0).setDetune(v); break;
        case Param::layer2Detune: layer(in, 1).setDetune(v); break;
        case Param::layer1Pan: layer(in, 0).panner->pan = v; break;
        case Param::layer2Pan: layer(in, 1).panner->pan = v; break;
        case Param::layer1Attack: layer(in, 0).sampler->attackDuration = v; break;
        case Param::layer2Attack: layer(in, 1).sampler->attackDuration = v; break;
        case Param::layer1Decay: layer(in, 0).sampler->decayDuration = v; break;
        case Param::layer2Decay: layer(in, 1).sampler->decayDuration = v; break;
        case Param::layer1Sustain: layer(in, 0).sampler->sustainLevel = v; break;
        case Param::layer2Sustain: layer(in, 1).sampler->sustainLevel = v; break;
        // Goes through the instrument, unlike the other envelope stages, because the hiss follows
        // the longer release. With layer 1 at 0.5 s and layer 2 at 2 s the hiss releases over 2 s;
        // writing to the sampler directly would leave the hiss behind.
        case Param::layer1Release: in.setLayer1ReleaseDuration(v); break;
        case Param::layer2Release: in.setLayer2ReleaseDuration(v); break;
        case Param::layer1FilterCutoff:
            // Must come before applyLayerFilter, which is given the layer's index but not the new
            // value. Layer 1 is finished before the link passes the change on.
            in.layer1FilterCutoff = v;
            conductor.applyLayerFilter(0);
            linkFilter(conductor, Param::layer1FilterCutoff, Param::layer2FilterCutoff);
            break;
        case Param::layer1FilterRez:
            in.layer1FilterRez = v;
            conductor.applyLayerFilter(0);
            linkFilter(conductor, Param::layer1FilterRez, Param::layer2FilterRez);
            break;
        // With the link on, layer 2 can still be set by itself; the next change of layer 1's
        // cutoff replaces the value.
        case Param::layer2FilterCutoff:
            in.layer2FilterCutoff = v;
            conductor.applyLayerFilter(1);
            break;
        case Param::layer2FilterRez:
            in.layer2FilterRez = v;
            conductor.applyLayerFilter(1);
            break;
        // Stores the switch and copies nothing, so layer 2 keeps its cutoff and resonance until
        // layer 1's next change of each.
        case Param::layerFilterLink: in.layerFilterLinkEnable = on; break;
        // No field mirrors this switch: the node's own started state is the record, and
        // readParameter asks for it. The delay is handled in the same way.
        case Param::phaserEnable:
            if (on)
                in.phaser->start();
            else
                in.phaser->bypass();
            break;
        case Param::phaserSpeed: in.phaser->lfoBPM = v; break;
        case Param::phaserFeedback: in.phaser->feedback = v; break;
        case Param::phaserNotch: in.phaser->notchFrequency = v; break;
        case Param::delayEnable:
            if (on)
                in.delay->start();
            else
                in.delay->bypass();
            break;
        case Param::delayControl: in.delay->setDelayControl(v); break;
        case Param::delayFeedback: in.delay->setFeedback(v); break;
        // The node counts the other way round, so the value is mirrored: a mix of 0.3 is stored as
        // 0.7, and the getter's 1 - 0.7 gives 0.3 again.
        case Param::delayMix: in.delay->setDryWetMix(1 - v); break;
        case Param::delaySync: in.delay->setTempSyncEnabled(on); break;
        case Param::heatEnable:
            // A slow fade: the squared term carries an offset, and the offset filter after heat
            // would turn a quick change of it into a thump.
            in.heatEnable = on;
            // Mix and soft-clip gain move together over 0.1 s, to 100 and 10 or both to 0. The
            // three terms set by heatFire are left alone, so heat comes back with the same
            // strength.
            in.heater->polynomialMix->ramp(on ? 100.0f : 0.0f, OxalInstrument::kHeatFadeSeconds);
            in.heater->softClipGain->ramp(on ? 10.0f : 0.0f, OxalInstrument::kHeatFadeSeconds);
            break;
        case Param::heatFire: {
            // The linear term's own range ends below fire / 15 for fire above its top.
            const auto& def = in.heater->linearTerm->def();
            // One value drives three terms at different strengths. Fire 15 asks for a linear term
            // of 1, a squared term of about 11.3 and a cubic term of 15. The cubic term takes the
            // value unscaled, which lets the getter read fire back from it.
            in.heater->linearTerm = std::clamp(v / 15, def.range.lower, def.range.upper);
            in.heater->squaredTerm = v / 1.33f;
            in.heater->cubicTerm = v;
            break;
        }
        case Param::harmonicFilterEnable:
            in.harmonicFilterEnable = on;
            // This is the samplers' own filter, the hiss included, and is separate from the two
            // layer filters set further up.
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterEnable = flag(on); });
            break;
        case Param::harmonicFilterCutoff:
            // 0 shows as "note frequency": the sampler's lowest harmonic, 1.
            in.harmonicFilterCutoff = v;
            // A value of 0.4 reaches the samplers as 1 and a value of 3 as 3. The field keeps the
            // 0.4, so the getter reports what was set and not the raised value.
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterCutoff = std::max(v, 1.0f); });
            break;
        case Param::harmonicFilterRez:
            in.harmonicFilterResonance = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterResonance = v; });
            break;
        case Param::harmonicFilterAmount:
            // Below 1 the sampler has no weaker sweep than 1.
            in.harmonicFilterAmount = v;
            // Raised in the same way: an amount of 0.2 is kept in the field but sent as 1.
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterStrength = std::max(v, 1.0f); });
            break;
        case Param::harmonicFilterKeytrack:
            in.harmonicFilterKeytrack = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.keyTrackingFraction = v; });
            break;
        // From here on the four filter envelope stages pass unchanged to the three samplers, and
        // the field gives the getter one answer for all of them.
        case Param::harmonicFilterAttack:
            in.harmonicFilterAttackDuration = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterAttackDuration = v; });
            break;
        case Param::harmonicFilterDecay:
            in.harmonicFilterDecayDuration = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterDecayDuration = v; });
            break;
        case Param::harmonicFilterSustain:
            in.harmonicFilterSustainLevel = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterSustainLevel = v; });
            break;
        case Param::harmonicFilterRelease:
            in.harmonicFilterReleaseDuration = v;
            forEverySampler(in, [&](tessaly::Sampler& s) { s.filterReleaseDuration = v; });
            break;
    }
}

// May run beside a setter on another thread. Each instrument field is atomic and reads as a whole
// value, but a field and its node are written one after the other, so for a moment one can be
// newer than the other.
float readParameter(const Conductor& conductor, Param param) noexcept {
    const OxalInstrument& in = conductor.oxalInstrument();
    switch (param) {
        case Param::masterGain: return in.masterAmplifier->gain();
        case Param::limiterAmount: return in.limiter->amount();
        // Taken from the field, since the nodes hold the two layer gains made from it and not the
        // mix itself.
        case Param::layerMix: return in.layerMix;
        case Param::oxalEnable: return flag(in.oxalEnabled);
        case Param::oxalDepth: return in.oxalDepth;
        case Param::oxalSpeed: return in.oxalSpeed;
        case Param::oxalNoise: return in.oxalNoiseLevel;
        case Param::autoPanDepth: return in.panner->depth;
        case Param::autoPanRate: return in.panner->frequency;
        case Param::tremoloDepth: return in.tremolo->depth;
        case Param::tremoloRate: return in.tremolo->frequency;
        case Param::monoEnable: return flag(in.isMonophonic);
        case Param::legatoEnable: return flag(in.isLegato);
        case Param::glideRate: return in.glideDuration;
        // Asks the reverb itself, which keeps its enabled state; setBypass(false) in the setter
        // corresponds to 1 here.
        case Param::reverbEnable: return flag(in.verb->isEnabled());
        case Param::reverbSize: return in.verb->verbAmount();
        case Param::reverbLocut: return in.loCut;
        case Param::reverbMix: return in.verb->mix();
        case Param::vintageEnable: return flag(in.vintageEnabled);
        case Param::vintageLofi: return in.vintageAmount;
        case Param::layer1Volume: return in.layer1Volume;
        case Param::layer2Volume: return in.layer2Volume;
        case Param::layer1Semi: return layer(in, 0).semitoneOffset();
        case Param::layer2Semi: return layer(in, 1).semitoneOffset();
        case Param::layer1Detune: return layer(in, 0).detune();
        case Param::layer2Detune: return layer(in, 1).detune();
        case Param::layer1Pan: return layer(in, 0).panner->pan;
        case Param::layer2Pan: return layer(in, 1).panner->pan;
        case Param::layer1Attack: return layer(in, 0).sampler->attackDuration;
        case Param::layer2Attack: return layer(in, 1).sampler->attackDuration;
        case Param::layer1Decay: return layer(in, 0).sampler->decayDuration;
        case Param::layer2Decay: return layer(in, 1).sampler->decayDuration;
        case Param::layer1Sustain: return layer(in, 0).sampler->sustainLevel;
        case Param::layer2Sustain: return layer(in, 1).sampler->sustainLevel;
        // Read from the layer's own sampler. The hiss sampler's release is no substitute, as it
        // may come from the other layer.
        case Param::layer1Release: return layer(in, 0).sampler->releaseDuration;
        case Param::layer2Release: return layer(in, 1).sampler->releaseDuration;
        case Param::layer1FilterCutoff: return in.layer1FilterCutoff;
        case Param::layer1FilterRez: return in.layer1FilterRez;
        case Param::layer2FilterCutoff: return in.layer2FilterCutoff;
        case Param::layer2FilterRez: return in.layer2FilterRez;
        case Param::layerFilterLink: return flag(in.layerFilterLinkEnable);
        case Param::phaserEnable: return flag(in.phaser->isStarted());
        case Param::phaserSpeed: return in.phaser->lfoBPM;
        case Param::phaserFeedback: return in.phaser->feedback;
        case Param::phaserNotch: return in.phaser->notchFrequency;
        case Param::delayEnable: return flag(in.delay->isStarted());
        case Param::delayControl: return in.delay->delayControl();
        case Param::delayFeedback: return in.delay->feedback();
        // Undoes the setter's 1 - v; the two cases must keep the same formula.
        case Param::delayMix: return 1 - in.delay->dryWetMix();
        case Param::delaySync: return flag(in.delay->tempSyncEnabled());
        // The field holds the target state. The heater's mix would be somewhere between 0 and 100
        // during the fade.
        case Param::heatEnable: return flag(in.heatEnable);
        // The linear term may have been clamped and the squared term is scaled, so the cubic term
        // is the one that still holds the value as set.
        case Param::heatFire: return in.heater->cubicTerm;
        case Param::harmonicFilterEnable: return flag(in.harmonicFilterEnable);
        // The samplers hold at least 1, so a cutoff of 0, shown as "note frequency", survives only
        // in the field. The amount below is read from its field for the same reason.
        case Param::harmonicFilterCutoff: return in.harmonicFilterCutoff;
        case Param::harmonicFilterRez: return in.harmonicFilterResonance;
        case Param::harmonicFilterAmount: return in.harmonicFilterAmount;
        case Param::harmonicFilterKeytrack: return in.harmonicFilterKeytrack;
        case Param::harmonicFilterAttack: return in.harmonicFilterAttackDuration;
        case Param::harmonicFilterDecay: return in.harmonicFilterDecayDuration;
        case Param::harmonicFilterSustain: return in.harmonicFilterSustainLevel;
        case Param::harmonicFilterRelease: return in.harmonicFilterReleaseDuration;
    }
    // Reached only by a value that no case names; it gives the same 0 as a getter whose gate is
    // closed.
    return 0.0f;
}

}  // namespace oxal
