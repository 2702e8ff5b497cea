#pragma once
// The synthesizer's 61 automatable parameters as the conductor holds them: the records made from
// the rows (instrument/common/ParameterRows.h), their setters and getters, and what a setter does.
#include <cstdint>
#include <memory>
#include <vector>

#include "auv3/InstrumentParameter.h"
#include "instrument/common/DisplayTexts.h"
#include "instrument/common/ParameterRows.h"

namespace oxal {

class Conductor;

// The 61 records, in list order, each with its table values and the record's default closures.
std::vector<tessaly::AUInstrumentParameter> makeParameterRecords();

// Installs every record's setter and getter. Both reach the conductor through its lifetime gate,
// never owning it: once its parameters are unlinked a setter does nothing and a getter answers 0.
// Setters run on the writer's thread, the render thread included: they only write node
// parameters and instrument fields.
void installParameterSetters(std::vector<tessaly::AUInstrumentParameter>& records, Conductor& conductor);
void installParameterGetters(std::vector<tessaly::AUInstrumentParameter>& records, Conductor& conductor);

// The display getter to install on the record at `address`, or an empty one where the record
// keeps its default.
tessaly::InstrumentParameter::DisplayGetter displayGetter(uint64_t address, DisplayTextContext context = {});

// What a setter does with the value, and what a getter reports (used by the installed closures).
void applyParameter(Conductor& conductor, Param param, float value) noexcept;
float readParameter(const Conductor& conductor, Param param) noexcept;

}  // namespace oxal
