#pragma once
// Load-time registration of kernels: one registration object per kernel, made while the program
// loads, registers the kernel's code with its creation function and then its parameter names in
// address order.
//
// A kernel adds one row to the <Library>Kernels.cpp of the library it lives in (the signal kernels'
// is kernels/signal/SignalKernels.cpp):
//     const KernelRegistration klpf{"klpf", KernelRegistration::create<KorgLowPassFilterDSP>, "KorgLowPassFilter",
//                                   {"CutoffFrequency", "Resonance", "Saturation"}};
// The full parameter name is the class name without "DSP", then "Parameter", then the suffix;
// addresses count from 0 in the order given. That file is named in its folder's CMakeLists.txt
// under REGISTRATIONS, so every program linking the library runs them.
#include <initializer_list>

#include "kernels/DSPBase.h"

namespace tessaly {

struct KernelRegistration {
    // `parameterStem` is the class name without "DSP" (the suffixes are appended to it after "Parameter").
    KernelRegistration(const char* code, DSPBase::CreateFunction function, const char* parameterStem,
                       std::initializer_list<const char*> parameterSuffixes);
    // Full parameter names, for kernels whose names do not follow the stem rule.
    KernelRegistration(const char* code, DSPBase::CreateFunction function,
                       std::initializer_list<const char*> fullParameterNames);

    template <typename Kernel>
    static DSPBase* create() {
        return new Kernel();
    }
};

}  // namespace tessaly
