/*
 * fmi2.h: the FMI 2.0 C interface for co-simulation (Functional Mock-up
 * Interface 2.0, Modelica Association), as the FMU of this project
 * implements it and as its tests and importers call it.
 *
 * Written for this project from the standard's published interface: the
 * type names, function names and signatures are the standard's, so that any
 * FMI 2.0 importer can load the binary. A co-simulation FMU exports the
 * common functions and those of co-simulation; the model-exchange functions
 * are left out, as the standard allows for an FMU without model exchange.
 *
 * Every function is declared as a function type fmi2<Name>TYPE, for the
 * pointers importers resolve, and, through DQ_FMI2_FUNCTIONS (the export
 * table of the binary), as the exported function.
 */
#ifndef DQ_FMI2_H
#define DQ_FMI2_H

#include <stddef.h>

/* ---- types ----------------------------------------------------------------- */

typedef void* fmi2Component;
/* Belongs to the importer: the FMU does not look inside it and only hands it back as the first
   argument of the logger. */
typedef void* fmi2ComponentEnvironment;
/* An opaque handle to a saved copy of an instance. The importer keeps the handle and gives it back
   through fmi2FreeFMUstate. */
typedef void* fmi2FMUstate;
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
/* An int, not a one-byte bool as in FMI 3.0, so an array of Booleans has the stride of int.
   Changing it would break the binary interface. */
typedef int fmi2Boolean;
typedef char fmi2Char;
typedef const fmi2Char* fmi2String;
/* Plain char, which is signed on some platforms and unsigned on others; the FMU therefore views
   serialized bytes as unsigned char before it works on them. */
typedef char fmi2Byte;

#define fmi2True 1
#define fmi2False 0

/* What fmi2GetVersion and fmi2GetTypesPlatform return. */
#define DQ_FMI2_VERSION "2.0"
/* Tells an importer that the FMU was built with the standard's default types, so it holds only
   while the typedefs above keep their sizes. */
#define DQ_FMI2_TYPES_PLATFORM "default"

#ifdef __cplusplus
extern "C" {
#endif

/* The numeric values cross the binary interface: fmi2OK is 0, fmi2Error is 3 and fmi2Pending is 5.
   The order must not change. */
typedef enum { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;

/* fmi2CoSimulation has the value 1 and is the only one fmi2Instantiate accepts. */
typedef enum { fmi2ModelExchange, fmi2CoSimulation } fmi2Type;

/* Chooses what a fmi2Get...Status function is asked for. This FMU answers fmi2LastSuccessfulTime
   as a Real and fmi2Terminated as a Boolean; other combinations give fmi2Discard. */
typedef enum { fmi2DoStepStatus, fmi2PendingStatus, fmi2LastSuccessfulTime, fmi2Terminated } fmi2StatusKind;

/* ---- callbacks the importer passes in ---------------------------------------- */

/* message is a printf format; the arguments follow it. */
typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment componentEnvironment, fmi2String instanceName,
                                   fmi2Status status, fmi2String category, fmi2String message, ...);
/* Takes its arguments as calloc does: the number of objects, then the size of each. A null result
   means that no memory was available. */
typedef void* (*fmi2CallbackAllocateMemory)(size_t nobj, size_t size);
/* Memory from allocateMemory must go back through this function and not through free or delete,
   because the importer may use another heap. */
typedef void (*fmi2CallbackFreeMemory)(void* obj);
/* Meant for steps that finish after fmi2DoStep has returned. This FMU completes each step inside
   the call. */
typedef void (*fmi2StepFinished)(fmi2ComponentEnvironment componentEnvironment, fmi2Status status);

/* The importer fills this structure and the FMU reads it, so the order and types of the members
   are part of the binary interface. */
typedef struct {
    /* May be null for this FMU: messages are then dropped, and the caller sees only the returned
       status. */
    fmi2CallbackLogger logger;
    /* Must not be null for this FMU, and neither may freeMemory: fmi2Instantiate refuses a
       structure without them. */
    fmi2CallbackAllocateMemory allocateMemory;
    fmi2CallbackFreeMemory freeMemory;
    fmi2StepFinished stepFinished;
    fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

/* ---- common functions --------------------------------------------------------- */

typedef const char* fmi2GetTypesPlatformTYPE(void);
/* Like fmi2GetTypesPlatform it takes no component, so an importer can check the version before it
   creates an instance. */
typedef const char* fmi2GetVersionTYPE(void);
typedef fmi2Status fmi2SetDebugLoggingTYPE(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                                           const fmi2String categories[]);

/* Returns the new instance, or null on failure. There is no status to examine, so the reason
   reaches the importer only through the logger in functions. */
typedef fmi2Component fmi2InstantiateTYPE(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                                          fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                                          fmi2Boolean visible, fmi2Boolean loggingOn);
/* Returns no status, so the caller cannot tell a handle that was freed from one that was ignored. */
typedef void fmi2FreeInstanceTYPE(fmi2Component c);

/* Each Defined flag says whether the value after it counts. The start time is given here because
   fmi2EnterInitializationMode, unlike its FMI 3.0 counterpart, has no argument for it. */
typedef fmi2Status fmi2SetupExperimentTYPE(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime);
typedef fmi2Status fmi2EnterInitializationModeTYPE(fmi2Component c);
typedef fmi2Status fmi2ExitInitializationModeTYPE(fmi2Component c);
typedef fmi2Status fmi2TerminateTYPE(fmi2Component c);
typedef fmi2Status fmi2ResetTYPE(fmi2Component c);

/* One count serves both arrays, as FMI 2.0 variables are scalars: value[i] belongs to vr[i], and
   both need room for nvr entries. */
typedef fmi2Status fmi2GetRealTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]);
typedef fmi2Status fmi2GetIntegerTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Integer value[]);
typedef fmi2Status fmi2GetBooleanTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Boolean value[]);
typedef fmi2Status fmi2GetStringTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     fmi2String value[]);
typedef fmi2Status fmi2SetRealTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Real value[]);
typedef fmi2Status fmi2SetIntegerTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer value[]);
typedef fmi2Status fmi2SetBooleanTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Boolean value[]);
typedef fmi2Status fmi2SetStringTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2String value[]);

/* The calls that write the handle (get, free and deserialize) take its address; those that only
   use the state take the handle itself. */
typedef fmi2Status fmi2GetFMUstateTYPE(fmi2Component c, fmi2FMUstate* FMUstate);
typedef fmi2Status fmi2SetFMUstateTYPE(fmi2Component c, fmi2FMUstate FMUstate);
typedef fmi2Status fmi2FreeFMUstateTYPE(fmi2Component c, fmi2FMUstate* FMUstate);
/* Called before fmi2SerializeFMUstate, so that the importer can allocate a buffer of the right
   size. */
typedef fmi2Status fmi2SerializedFMUstateSizeTYPE(fmi2Component c, fmi2FMUstate FMUstate, size_t* size);
typedef fmi2Status fmi2SerializeFMUstateTYPE(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[],
                                             size_t size);
typedef fmi2Status fmi2DeSerializeFMUstateTYPE(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                               fmi2FMUstate* FMUstate);

/* Two separate lengths apply: dvKnown has nKnown entries and dvUnknown has nUnknown. */
typedef fmi2Status fmi2GetDirectionalDerivativeTYPE(fmi2Component c, const fmi2ValueReference vUnknown_ref[],
                                                    size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                                    size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]);

/* ---- co-simulation ------------------------------------------------------------- */

typedef fmi2Status fmi2SetRealInputDerivativesTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[], const fmi2Real value[]);
typedef fmi2Status fmi2GetRealOutputDerivativesTYPE(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                    const fmi2Integer order[], fmi2Real value[]);
/* The step goes from the communication point over the step size, not to it: a point of 2 and a
   size of 0.5 end at 2.5. */
typedef fmi2Status fmi2DoStepTYPE(fmi2Component c, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize, fmi2Boolean noSetFMUStatePriorToCurrentPoint);
typedef fmi2Status fmi2CancelStepTYPE(fmi2Component c);
/* In this family the function fixes the type of the answer and s its meaning, so each function
   fits only some of the kinds. */
typedef fmi2Status fmi2GetStatusTYPE(fmi2Component c, const fmi2StatusKind s, fmi2Status* value);
typedef fmi2Status fmi2GetRealStatusTYPE(fmi2Component c, const fmi2StatusKind s, fmi2Real* value);
typedef fmi2Status fmi2GetIntegerStatusTYPE(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value);
typedef fmi2Status fmi2GetBooleanStatusTYPE(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value);
typedef fmi2Status fmi2GetStringStatusTYPE(fmi2Component c, const fmi2StatusKind s, fmi2String* value);

/* ---- the functions an FMI 2.0 co-simulation binary exports ------------------------ */

#define DQ_FMI2_FUNCTIONS(X)                                                                      \
    X(GetTypesPlatform) X(GetVersion) X(SetDebugLogging) X(Instantiate) X(FreeInstance)           \
    X(SetupExperiment) X(EnterInitializationMode) X(ExitInitializationMode) X(Terminate) X(Reset) \
    X(GetReal) X(GetInteger) X(GetBoolean) X(GetString)                                           \
    X(SetReal) X(SetInteger) X(SetBoolean) X(SetString)                                           \
    X(GetFMUstate) X(SetFMUstate) X(FreeFMUstate)                                                 \
    X(SerializedFMUstateSize) X(SerializeFMUstate) X(DeSerializeFMUstate)                         \
    X(GetDirectionalDerivative)                                                                   \
    X(SetRealInputDerivatives) X(GetRealOutputDerivatives) X(DoStep) X(CancelStep)                \
    X(GetStatus) X(GetRealStatus) X(GetIntegerStatus) X(GetBooleanStatus) X(GetStringStatus)

/* Exported by the FMU binary (built with DQ_FMU_BUILD); plain declarations
 * everywhere else. */
#if defined(DQ_FMU_BUILD) && defined(_WIN32)
#define DQ_FMI2_EXPORT __declspec(dllexport)
#elif defined(DQ_FMU_BUILD)
/* Keeps the function exported even when the binary is compiled with hidden visibility as the
   default. */
#define DQ_FMI2_EXPORT __attribute__((visibility("default")))
#else
#define DQ_FMI2_EXPORT
#endif

/* For Reset this gives "fmi2ResetTYPE fmi2Reset;", a function declared through its type. A
   function cannot be defined that way, so the definitions spell out their parameters, and with C
   linkage a mismatch is a compile error. */
#define DQ_FMI2_DECLARE(Name) DQ_FMI2_EXPORT fmi2##Name##TYPE fmi2##Name;
/* Needs no semicolon, since each expansion brings its own. A name added to the list without a
   matching TYPE stops the build here. */
DQ_FMI2_FUNCTIONS(DQ_FMI2_DECLARE)
#undef DQ_FMI2_DECLARE

#ifdef __cplusplus
}
#endif

#endif /* DQ_FMI2_H */
