#pragma once
// A conductor with no parameters and deaf receivers, shared by the audio-unit tests and benchmark.
#include <memory>
#include <optional>
#include <vector>

#include "auv3/ConductorProtocols.h"
#include "auv3/InstrumentParameter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"

namespace testsupport {

using namespace tessaly;
using platform::PlistDictionary;

// The parts of a conductor with no parameters and deaf receivers; the kind is up to the class
// that adds it.
class QuietConductor : public virtual AUV3ConductorProtocol {
public:
    QuietConductor() { setupParameters(); }
    const platform::UUID& conductorID() const override { return id_; }
    void receivedMIDINoteOn(uint8_t, uint8_t, uint8_t, uint32_t) noexcept override {}
    void receivedMIDINoteOff(uint8_t, uint8_t, uint8_t, uint32_t) noexcept override {}
    void receivedMIDIController(uint8_t, uint8_t, uint8_t, uint32_t) noexcept override {}
    void receivedMIDIPitchBend(uint16_t, uint8_t, uint32_t) noexcept override {}
    const std::vector<AUInstrumentParameter>& parameters() const override { return none_; }
    std::optional<PlistDictionary> extendedState() const override { return std::nullopt; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return nullptr; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree>) override {}
    void setupParameterSetters() override {}
    void setupParameterGetters() override {}
    void setupParameterDisplayGetters() override {}
    void createParameterTree() override {}
    void setExtendedState(const PlistDictionary&) override {}
    void resetExtendedState() override {}

private:
    std::vector<AUInstrumentParameter> none_;
    platform::UUID id_;
};

}  // namespace testsupport
