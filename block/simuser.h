// The block's one exported entry.
//
// The host calls simuser once per simulation step:
//   sim_time   [s] the host's simulation time
//   time_step  [s] the host's step, added to the sample accumulator
//   inputs     at least DQ_INPUT_SLOTS doubles, slots 0..3 read
//   outputs    at least DQ_OUTPUT_SLOTS doubles, slots 0..22 written
// (slots and export names: dq_block_contract.h). Calls on one loaded copy of
// the library must not overlap.
//
// Export forms, all decided here:
//   ELF targets        bare C name "simuser", default visibility (everything
//                      else in the library is hidden)
//   64-bit Windows     bare C name "simuser"
//   32-bit Windows     the platform compiler's type-encoded C++ name
//                      ?simuser@@YAXNNPAN0@Z (void (double, double, double*, double*),
//                      __cdecl), and not the bare name. MSVC produces it from
//                      the C++ declaration below; MinGW gets it from a .def
//                      file that the build writes from the contract header.
#pragma once

#if defined(_WIN32)
#define SIMUSER_API __declspec(dllexport)
#else
#define SIMUSER_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && !defined(_WIN64) && defined(_MSC_VER)
#define SIMUSER_LINKAGE
#define SIMUSER_EXPORT SIMUSER_API
#elif defined(_WIN32) && !defined(_WIN64)
// MinGW encodes C++ names its own way: keep the plain C symbol and let the
// .def file export it under the platform compiler's encoding only.
#define SIMUSER_LINKAGE extern "C"
#define SIMUSER_EXPORT
#else
#define SIMUSER_LINKAGE extern "C"
#define SIMUSER_EXPORT SIMUSER_API
#endif

SIMUSER_LINKAGE SIMUSER_EXPORT void simuser(double sim_time, double time_step, double* inputs, double* outputs);
