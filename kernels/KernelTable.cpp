/*
 * Registers a kernel's creation function under its code, then its parameter names at addresses
 * counted from 0.
 */
#include "kernels/KernelTable.h"

#include <string>

namespace tessaly {

KernelRegistration::KernelRegistration(const char* code, DSPBase::CreateFunction function, const char* parameterStem,
                                       std::initializer_list<const char*> parameterSuffixes) {
    DSPBase::addCreateFunction(code, function);
    AUParameterAddress address = 0;
    // Stem "Panner" and suffix "Pan" give "PannerParameterPan". The temporary string lives only
    // until the call returns.
    for (const char* suffix : parameterSuffixes)
        DSPBase::addParameter((std::string(parameterStem) + "Parameter" + suffix).c_str(), address++);
}

// A braced list as third argument selects this overload, which uses the names unchanged.
KernelRegistration::KernelRegistration(const char* code, DSPBase::CreateFunction function,
                                       std::initializer_list<const char*> fullParameterNames) {
    DSPBase::addCreateFunction(code, function);
    AUParameterAddress address = 0;
    for (const char* name : fullParameterNames) DSPBase::addParameter(name, address++);
}

}  // namespace tessaly
