#pragma once
// Load-time registration of kernels: one registration object per kernel, made while the program
// loads, registers the kernel's code with its creation function and then its parameter names in
// address order.
//
// A kernel in this library adds one row to kernels/SignalKernelTable.cpp:
//     const KernelRegistration klpf{"klpf", KernelRegistration::create<KorgLowPassFilterDSP>, "KorgLowPassFilter",
//                                   {"CutoffFrequency", "Resonance", "Saturation"}};
// The full parameter name is the class name without "DSP", then "Parameter", then the suffix;
// addresses count from 0 in the order given. A kernel in another library may declare its own
// registration object in its source file, provided that file is linked (something references it).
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

// Referenced by the registry so the table's object file (and with it every kernel it names) is
// linked into any program that creates kernels from a static library.
void linkSignalKernelTable();

}  // namespace tessaly
