/*
 * fmi3.h: the FMI 3.0 C interface (Functional Mock-up Interface 3.0, Modelica
 * Association), as the FMU of this project implements it and as its tests
 * and importers call it.
 *
 * Written for this project from the standard's published interface: the
 * type names, function names and signatures are the standard's, so that any
 * FMI 3.0 importer can load the binary. Only what the FMU and its tests use
 * beyond the function table is declared.
 *
 * Every function is declared twice: as a function type fmi3<Name>TYPE, which
 * importers use for the pointers they resolve, and, through
 * DQ_FMI3_FUNCTIONS, as the function the FMU binary exports. The list is the
 * export table of the binary: the standard asks an FMU to export every
 * function of the interface, also those it does not support (they return
 * fmi3Error).
 */
#ifndef DQ_FMI3_H
#define DQ_FMI3_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* ---- types ----------------------------------------------------------------- */

typedef void* fmi3Instance;
/* An opaque pointer that belongs to the importer. The FMU keeps the one given at instantiation and
   hands it back unchanged as the first argument of the log callback, so the importer can find its
   own object again. The FMU does not look behind it, and null is a legal value. */
typedef void* fmi3InstanceEnvironment;
/* A plain void*, like fmi3Instance, so the compiler accepts one where the other is meant. The two
   kinds can be told apart only at run time, which is why the FMU has a different tag constant for
   each. */
typedef void* fmi3FMUState;
/* Unsigned and exactly 32 bits wide. Arrays of these cross the binary boundary, so both sides have
   to agree on the element size. */
typedef uint32_t fmi3ValueReference;

/* The numeric types have fixed widths because importer and FMU are compiled separately and share
   arrays of them. Changing a typedef here would still compile, but it would shift every element
   after the first for an importer built against the standard's widths. */
typedef float fmi3Float32;
typedef double fmi3Float64;
typedef int8_t fmi3Int8;
typedef uint8_t fmi3UInt8;
typedef int16_t fmi3Int16;
typedef uint16_t fmi3UInt16;
typedef int32_t fmi3Int32;
typedef uint32_t fmi3UInt32;
typedef int64_t fmi3Int64;
typedef uint64_t fmi3UInt64;
/* This is the language's own bool: built in for C++, taken from stdbool.h for C, which is why that
   header is included above only when __cplusplus is not defined. Code that treats it as an int
   reads the wrong number of bytes from an array. */
typedef bool fmi3Boolean;
typedef char fmi3Char;
/* The const covers the characters, not the pointer. An array of fmi3String is therefore an array
   of pointers that a getter can overwrite, while "const fmi3String categories[]" protects the
   pointers as well. */
typedef const fmi3Char* fmi3String;
typedef uint8_t fmi3Byte;
/* The pointer carries no length and the bytes need no terminator. This is why the Binary getter
   and setter below have a valueSizes array that the other accessors lack. */
typedef const fmi3Byte* fmi3Binary;
typedef bool fmi3Clock;

/* Macros rather than constants, so that the same spelling works in C and C++ and in constant
   expressions. */
#define fmi3True true
#define fmi3False false

/* The version string fmi3GetVersion returns. */
#define DQ_FMI3_VERSION "3.0"

#ifdef __cplusplus
extern "C" {
#endif

/* The numbers come from the position, fmi3OK = 0 up to fmi3Fatal = 4, in rising severity. They are
   compiled into importers, so an enumerator added in the middle or moved would make an old
   importer misread the result: with one inserted before fmi3Error, an error would arrive as 4 and
   be taken for fmi3Fatal. */
typedef enum { fmi3OK, fmi3Warning, fmi3Discard, fmi3Error, fmi3Fatal } fmi3Status;

/* The values run from 0 to 5 by position and cross the binary boundary in the dependencyKinds
   array, so the order has to stay as it is. */
typedef enum {
    fmi3Independent,
    fmi3Constant,
    fmi3Fixed,
    fmi3Tunable,
    fmi3Discrete,
    fmi3Dependent
} fmi3DependencyKind;

/* Says how to read the interval returned beside it. The value 0 means that no interval is known
   yet, so a zero-filled qualifier array does not claim that an interval is present. */
typedef enum { fmi3IntervalNotYetKnown, fmi3IntervalUnchanged, fmi3IntervalChanged } fmi3IntervalQualifier;

/* ---- callbacks the importer passes in ---------------------------------------- */

typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment, fmi3Status status,
                                       fmi3String category, fmi3String message);
/* Carries nothing but the environment pointer. An importer that is called back has to query the
   clocks itself to learn which one changed. */
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
/* The first six parameters after the environment inform the importer; the last two are pointers
   through which it answers. earlyReturnTime has a meaning only when the importer sets
   earlyReturnRequested to true. */
typedef void (*fmi3IntermediateUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3Float64 intermediateUpdateTime,
                                               fmi3Boolean intermediateVariableSetRequested,
                                               fmi3Boolean intermediateVariableGetAllowed,
                                               fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
                                               fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
/* Unlike the other callbacks, the lock and unlock pair gets no environment pointer, so an importer
   can't tell from the arguments which instance is calling. */
typedef void (*fmi3LockPreemptionCallback)(void);
typedef void (*fmi3UnlockPreemptionCallback)(void);

/* ---- common functions --------------------------------------------------------- */

typedef const char* fmi3GetVersionTYPE(void);
/* nCategories is the number of entries in categories[], which has no terminating null entry of its
   own. */
typedef fmi3Status fmi3SetDebugLoggingTYPE(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                                           const fmi3String categories[]);

/* The three instantiate functions return a handle and no fmi3Status, so failure shows only as a
   null pointer. The reason can reach the importer only through logMessage, which is why the
   callback is passed here and not registered later. */
typedef fmi3Instance fmi3InstantiateModelExchangeTYPE(fmi3String instanceName, fmi3String instantiationToken,
                                                      fmi3String resourcePath, fmi3Boolean visible,
                                                      fmi3Boolean loggingOn,
                                                      fmi3InstanceEnvironment instanceEnvironment,
                                                      fmi3LogMessageCallback logMessage);
/* Five extra parameters stand between loggingOn and instanceEnvironment, and one follows
   logMessage. A pointer resolved for this function but called through one of the other two
   instantiate types would put its arguments in the wrong places without a diagnostic, because
   importers cast what they look up by name. */
typedef fmi3Instance fmi3InstantiateCoSimulationTYPE(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,
    const fmi3ValueReference requiredIntermediateVariables[], size_t nRequiredIntermediateVariables,
    fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3IntermediateUpdateCallback intermediateUpdate);
/* Shares its first five parameters with the other two, then goes on as model exchange does up to
   logMessage, and ends with three callbacks for clocks and preemption. */
typedef fmi3Instance fmi3InstantiateScheduledExecutionTYPE(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption,
    fmi3UnlockPreemptionCallback unlockPreemption);
/* Takes the handle by value and returns nothing, so the caller's copy still holds the old address
   afterwards and must not be used again. fmi3FreeFMUState differs: it takes the address of the
   caller's variable. */
typedef void fmi3FreeInstanceTYPE(fmi3Instance instance);

/* tolerance counts only when toleranceDefined is true, and stopTime only when stopTimeDefined is
   true. startTime has no such flag and has to be given each time. */
typedef fmi3Status fmi3EnterInitializationModeTYPE(fmi3Instance instance, fmi3Boolean toleranceDefined,
                                                   fmi3Float64 tolerance, fmi3Float64 startTime,
                                                   fmi3Boolean stopTimeDefined, fmi3Float64 stopTime);
typedef fmi3Status fmi3ExitInitializationModeTYPE(fmi3Instance instance);
typedef fmi3Status fmi3EnterEventModeTYPE(fmi3Instance instance);
typedef fmi3Status fmi3TerminateTYPE(fmi3Instance instance);
typedef fmi3Status fmi3ResetTYPE(fmi3Instance instance);

/* Getters and setters of one variable type T: values[] holds nValues values
 * for the nValueReferences variables (arrays contribute all their elements). */
#define DQ_FMI3_ACCESSOR_TYPES(Name, T)                                                                     \
    typedef fmi3Status fmi3Get##Name##TYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                                           size_t nValueReferences, T values[], size_t nValues);              \
    typedef fmi3Status fmi3Set##Name##TYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[], \
                                           size_t nValueReferences, const T values[], size_t nValues);
/* Each line makes two types. This one yields fmi3GetFloat32TYPE with "fmi3Float32 values[]" and
   fmi3SetFloat32TYPE with "const fmi3Float32 values[]". Binary and Clock are missing from the list
   because their signatures differ: Binary adds valueSizes[], and Clock has no nValues. They are
   written out below. */
DQ_FMI3_ACCESSOR_TYPES(Float32, fmi3Float32)
DQ_FMI3_ACCESSOR_TYPES(Float64, fmi3Float64)
DQ_FMI3_ACCESSOR_TYPES(Int8, fmi3Int8)
DQ_FMI3_ACCESSOR_TYPES(UInt8, fmi3UInt8)
DQ_FMI3_ACCESSOR_TYPES(Int16, fmi3Int16)
DQ_FMI3_ACCESSOR_TYPES(UInt16, fmi3UInt16)
DQ_FMI3_ACCESSOR_TYPES(Int32, fmi3Int32)
DQ_FMI3_ACCESSOR_TYPES(UInt32, fmi3UInt32)
DQ_FMI3_ACCESSOR_TYPES(Int64, fmi3Int64)
DQ_FMI3_ACCESSOR_TYPES(UInt64, fmi3UInt64)
DQ_FMI3_ACCESSOR_TYPES(Boolean, fmi3Boolean)
DQ_FMI3_ACCESSOR_TYPES(String, fmi3String)
#undef DQ_FMI3_ACCESSOR_TYPES

typedef fmi3Status fmi3GetBinaryTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, size_t valueSizes[], fmi3Binary values[],
                                     size_t nValues);
/* valueSizes[i] is the length in bytes of values[i], so the two arrays run in parallel and nValues
   is the length of both. In the getter above, both are outputs; here, both are inputs. */
typedef fmi3Status fmi3SetBinaryTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                     size_t nValueReferences, const size_t valueSizes[],
                                     const fmi3Binary values[], size_t nValues);
/* There is no nValues because clocks are matched one to one with the references: values[] needs
   nValueReferences entries. */
typedef fmi3Status fmi3GetClockTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, fmi3Clock values[]);
typedef fmi3Status fmi3SetClockTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Clock values[]);

/* To be called before fmi3GetVariableDependencies: the count it returns is the size of the four
   arrays that the caller then allocates and passes with nDependencies. */
typedef fmi3Status fmi3GetNumberOfVariableDependenciesTYPE(fmi3Instance instance,
                                                           fmi3ValueReference valueReference,
                                                           size_t* nDependencies);
/* The four output arrays run in parallel, one entry for each dependency. Entry i says which
   element of the dependent variable hangs on which element of independents[i], and in what way. */
typedef fmi3Status fmi3GetVariableDependenciesTYPE(fmi3Instance instance, fmi3ValueReference dependent,
                                                   size_t elementIndicesOfDependent[],
                                                   fmi3ValueReference independents[],
                                                   size_t elementIndicesOfIndependents[],
                                                   fmi3DependencyKind dependencyKinds[], size_t nDependencies);

/* The three functions pass the state differently. Get and free take the address of the caller's
   variable since they can change the handle itself; set takes the handle by value since it only
   reads the state. */
typedef fmi3Status fmi3GetFMUStateTYPE(fmi3Instance instance, fmi3FMUState* FMUState);
typedef fmi3Status fmi3SetFMUStateTYPE(fmi3Instance instance, fmi3FMUState FMUState);
typedef fmi3Status fmi3FreeFMUStateTYPE(fmi3Instance instance, fmi3FMUState* FMUState);
/* Gives the number of bytes that the caller has to provide as serializedState[] to
   fmi3SerializeFMUState. The buffer is the caller's; the FMU does not allocate it. */
typedef fmi3Status fmi3SerializedFMUStateSizeTYPE(fmi3Instance instance, fmi3FMUState FMUState, size_t* size);
typedef fmi3Status fmi3SerializeFMUStateTYPE(fmi3Instance instance, fmi3FMUState FMUState,
                                             fmi3Byte serializedState[], size_t size);
/* Writes a new state handle through FMUState instead of altering the running instance. To continue
   from it, the caller still has to pass it to fmi3SetFMUState, and later has to free it like one
   from fmi3GetFMUState. */
typedef fmi3Status fmi3DeserializeFMUStateTYPE(fmi3Instance instance, const fmi3Byte serializedState[],
                                               size_t size, fmi3FMUState* FMUState);

/* The seed belongs to the knowns and the sensitivity to the unknowns: with 3 scalar knowns and 2
   scalar unknowns, nSeed is 3 and nSensitivity is 2. */
typedef fmi3Status fmi3GetDirectionalDerivativeTYPE(fmi3Instance instance, const fmi3ValueReference unknowns[],
                                                    size_t nUnknowns, const fmi3ValueReference knowns[],
                                                    size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                    fmi3Float64 sensitivity[], size_t nSensitivity);
/* Has the same parameter list as the directional derivative, but the roles are swapped: the seed
   belongs to the unknowns and the sensitivity to the knowns. With 3 scalar knowns and 2 scalar
   unknowns, nSeed is 2 and nSensitivity is 3. The compiler can't catch a mix-up, because the two
   types are identical. */
typedef fmi3Status fmi3GetAdjointDerivativeTYPE(fmi3Instance instance, const fmi3ValueReference unknowns[],
                                                size_t nUnknowns, const fmi3ValueReference knowns[],
                                                size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                                fmi3Float64 sensitivity[], size_t nSensitivity);

typedef fmi3Status fmi3EnterConfigurationModeTYPE(fmi3Instance instance);
typedef fmi3Status fmi3ExitConfigurationModeTYPE(fmi3Instance instance);

/* The decimal form gives seconds as a floating-point number. */
typedef fmi3Status fmi3GetIntervalDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, fmi3Float64 intervals[],
                                              fmi3IntervalQualifier qualifiers[]);
/* The fraction form gives an interval as counter divided by resolution, which stays exact where a
   double would round: counter 1 with resolution 10 is a tenth of a second, a value that binary
   floating point can't hold exactly. */
typedef fmi3Status fmi3GetIntervalFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, fmi3UInt64 counters[],
                                               fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]);
/* The shift functions have no qualifiers[], unlike the interval getters, so the status is the only
   sign of whether the values can be used. */
typedef fmi3Status fmi3GetShiftDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, fmi3Float64 shifts[]);
typedef fmi3Status fmi3GetShiftFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, fmi3UInt64 counters[],
                                            fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3SetIntervalDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                              size_t nValueReferences, const fmi3Float64 intervals[]);
typedef fmi3Status fmi3SetIntervalFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                               size_t nValueReferences, const fmi3UInt64 counters[],
                                               const fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3SetShiftDecimalTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                           size_t nValueReferences, const fmi3Float64 shifts[]);
typedef fmi3Status fmi3SetShiftFractionTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                            size_t nValueReferences, const fmi3UInt64 counters[],
                                            const fmi3UInt64 resolutions[]);
typedef fmi3Status fmi3EvaluateDiscreteStatesTYPE(fmi3Instance instance);
/* The six pointers are outputs. nextEventTime is to be read only when nextEventTimeDefined came
   back true. */
typedef fmi3Status fmi3UpdateDiscreteStatesTYPE(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                                fmi3Boolean* terminateSimulation,
                                                fmi3Boolean* nominalsOfContinuousStatesChanged,
                                                fmi3Boolean* valuesOfContinuousStatesChanged,
                                                fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime);

/* ---- model exchange ------------------------------------------------------------ */

typedef fmi3Status fmi3EnterContinuousTimeModeTYPE(fmi3Instance instance);
/* The second parameter is an input, a promise by the importer that it won't go back before this
   point. The two pointers are the FMU's answers. */
typedef fmi3Status fmi3CompletedIntegratorStepTYPE(fmi3Instance instance,
                                                   fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                                   fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation);
typedef fmi3Status fmi3SetTimeTYPE(fmi3Instance instance, fmi3Float64 time);
typedef fmi3Status fmi3SetContinuousStatesTYPE(fmi3Instance instance, const fmi3Float64 continuousStates[],
                                               size_t nContinuousStates);
/* The caller allocates the array, and nContinuousStates has to match the count from
   fmi3GetNumberOfContinuousStates. The derivatives stand in the same order as the states. */
typedef fmi3Status fmi3GetContinuousStateDerivativesTYPE(fmi3Instance instance, fmi3Float64 derivatives[],
                                                         size_t nContinuousStates);
typedef fmi3Status fmi3GetEventIndicatorsTYPE(fmi3Instance instance, fmi3Float64 eventIndicators[],
                                              size_t nEventIndicators);
typedef fmi3Status fmi3GetContinuousStatesTYPE(fmi3Instance instance, fmi3Float64 continuousStates[],
                                               size_t nContinuousStates);
typedef fmi3Status fmi3GetNominalsOfContinuousStatesTYPE(fmi3Instance instance, fmi3Float64 nominals[],
                                                         size_t nContinuousStates);
typedef fmi3Status fmi3GetNumberOfEventIndicatorsTYPE(fmi3Instance instance, size_t* nEventIndicators);
typedef fmi3Status fmi3GetNumberOfContinuousStatesTYPE(fmi3Instance instance, size_t* nContinuousStates);

/* ---- co-simulation ------------------------------------------------------------- */

typedef fmi3Status fmi3EnterStepModeTYPE(fmi3Instance instance);
/* orders[i] goes with valueReferences[i], so a caller who wants two orders of one variable lists
   its reference twice. */
typedef fmi3Status fmi3GetOutputDerivativesTYPE(fmi3Instance instance, const fmi3ValueReference valueReferences[],
                                                size_t nValueReferences, const fmi3Int32 orders[],
                                                fmi3Float64 values[], size_t nValues);
/* The step runs from currentCommunicationPoint over communicationStepSize, a length and not an end
   time: 0.2 and 0.1 ask for the step to 0.3. The four pointers are outputs, and lastSuccessfulTime
   tells how far the FMU really got. */
typedef fmi3Status fmi3DoStepTYPE(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                  fmi3Float64 communicationStepSize, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                  fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                                  fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime);

/* ---- scheduled execution --------------------------------------------------------- */

typedef fmi3Status fmi3ActivateModelPartitionTYPE(fmi3Instance instance, fmi3ValueReference clockReference,
                                                  fmi3Float64 activationTime);

/* ---- the functions an FMI 3.0 binary exports, in the standard's order ------------ */

#define DQ_FMI3_FUNCTIONS(X)                                                                       \
    X(GetVersion) X(SetDebugLogging)                                                               \
    X(InstantiateModelExchange) X(InstantiateCoSimulation) X(InstantiateScheduledExecution)        \
    X(FreeInstance)                                                                                \
    X(EnterInitializationMode) X(ExitInitializationMode) X(EnterEventMode) X(Terminate) X(Reset)   \
    X(GetFloat32) X(GetFloat64) X(GetInt8) X(GetUInt8) X(GetInt16) X(GetUInt16) X(GetInt32)        \
    X(GetUInt32) X(GetInt64) X(GetUInt64) X(GetBoolean) X(GetString) X(GetBinary) X(GetClock)      \
    X(SetFloat32) X(SetFloat64) X(SetInt8) X(SetUInt8) X(SetInt16) X(SetUInt16) X(SetInt32)        \
    X(SetUInt32) X(SetInt64) X(SetUInt64) X(SetBoolean) X(SetString) X(SetBinary) X(SetClock)      \
    X(GetNumberOfVariableDependencies) X(GetVariableDependencies)                                  \
    X(GetFMUState) X(SetFMUState) X(FreeFMUState)                                                  \
    X(SerializedFMUStateSize) X(SerializeFMUState) X(DeserializeFMUState)                          \
    X(GetDirectionalDerivative) X(GetAdjointDerivative)                                            \
    X(EnterConfigurationMode) X(ExitConfigurationMode)                                             \
    X(GetIntervalDecimal) X(GetIntervalFraction) X(GetShiftDecimal) X(GetShiftFraction)            \
    X(SetIntervalDecimal) X(SetIntervalFraction) X(SetShiftDecimal) X(SetShiftFraction)            \
    X(EvaluateDiscreteStates) X(UpdateDiscreteStates)                                              \
    X(EnterContinuousTimeMode) X(CompletedIntegratorStep) X(SetTime) X(SetContinuousStates)        \
    X(GetContinuousStateDerivatives) X(GetEventIndicators) X(GetContinuousStates)                  \
    X(GetNominalsOfContinuousStates) X(GetNumberOfEventIndicators) X(GetNumberOfContinuousStates)  \
    X(EnterStepMode) X(GetOutputDerivatives) X(DoStep)                                             \
    X(ActivateModelPartition)

/* Exported by the FMU binary (built with DQ_FMU_BUILD); plain declarations
 * everywhere else. */
#if defined(DQ_FMU_BUILD) && defined(_WIN32)
#define DQ_FMI3_EXPORT __declspec(dllexport)
#elif defined(DQ_FMU_BUILD)
/* Keeps the interface functions visible to the dynamic loader even when the rest of the binary is
   compiled with hidden symbols. */
#define DQ_FMI3_EXPORT __attribute__((visibility("default")))
#else
#define DQ_FMI3_EXPORT
#endif

/* Declares a function through its function type: GetVersion becomes "fmi3GetVersionTYPE
   fmi3GetVersion;". A function type can declare but not define, so each definition repeats its
   parameters. Because these names have C linkage and can't be overloaded, a C++ definition whose
   parameters differ from the type fails to compile. */
#define DQ_FMI3_DECLARE(Name) DQ_FMI3_EXPORT fmi3##Name##TYPE fmi3##Name;
/* Expands to one declaration per name in the list. A name added there without a matching
   fmi3...TYPE above stops the compilation here, while a type without a list entry is simply not
   exported. */
DQ_FMI3_FUNCTIONS(DQ_FMI3_DECLARE)
#undef DQ_FMI3_DECLARE

#ifdef __cplusplus
}
#endif

#endif /* DQ_FMI3_H */
