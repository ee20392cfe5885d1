// The FMI 3.0 co-simulation interface of the dq current block.
//
// Every instance owns one fmu_state (its own controller record), so
// instances in one process are independent. Each call first checks that it
// is allowed in the instance's state of the FMI state machine and that its
// arguments are usable; a refused call logs why (category logStatusError,
// whatever the debug logging is set to), returns fmi3Error and changes
// nothing. Functions of capabilities this FMU does not have (model exchange,
// scheduled execution, event mode, clocks, derivatives, configuration) are
// exported, as the standard asks, and are refused.
#include "fmu/fmi3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmu/fmu_state.h"
#include "fmu/variables.h"

namespace {

constexpr std::uint64_t INSTANCE_TAG = 0x64714649334e5354ULL;  // "dqFI3NST"
constexpr std::uint64_t STATE_TAG = 0x6471464933535441ULL;     // "dqFI3STA"
constexpr int FMI_MAJOR_VERSION = 3;
constexpr std::size_t MESSAGE_CAPACITY = 512;

constexpr fmu::mode_names MODE_NAMES = {"Instantiated", "Initialization Mode", "Step Mode", "Terminated"};

using fmu::mode;
using fmu::modes;
constexpr fmu::mode_set GET_MODES = modes(mode::initialization, mode::stepping, mode::terminated);
constexpr fmu::mode_set SET_MODES = modes(mode::instantiated, mode::initialization, mode::stepping);

constexpr fmu::token_text TOKEN = fmu::instantiation_token(FMI_MAJOR_VERSION);

struct instance {
    std::uint64_t tag;
    fmu::fmu_state now;
    fmi3InstanceEnvironment environment;
    fmi3LogMessageCallback log;
};

// A copy of an instance's state. Its first word is its own address, so that
// a state passed where the address of one belongs is recognised (see
// fmi3FreeFMUState).
struct saved_state {
    saved_state* self;
    std::uint64_t tag;
    fmu::fmu_state state;
};

instance* as_instance(fmi3Instance p)
{
    instance* inst = static_cast<instance*>(p);
    return inst != nullptr && inst->tag == INSTANCE_TAG ? inst : nullptr;
}

saved_state* as_saved_state(fmi3FMUState p)
{
    saved_state* s = static_cast<saved_state*>(p);
    return s != nullptr && s->self == s && s->tag == STATE_TAG ? s : nullptr;
}

void log_to(fmi3LogMessageCallback log, fmi3InstanceEnvironment environment, const char* function,
            const char* text, fmi3Status status = fmi3Error)
{
    if (log != nullptr) {
        char message[MESSAGE_CAPACITY];
        std::snprintf(message, sizeof message, "%s: %s", function, text);
        log(environment, status, status == fmi3Error ? fmu::LOG_CATEGORY : fmu::WARNING_CATEGORY, message);
    }
}

fmi3Status refuse(const instance* inst, const char* function, const char* text)
{
    log_to(inst->log, inst->environment, function, text);
    return fmi3Error;
}

fmi3Status refuse(const instance* inst, const char* function, const fmu::problem& why)
{
    return refuse(inst, function, why.text);
}

// The instance behind p if the call is allowed in its state; otherwise
// nullptr, after logging why (nothing can be logged without an instance).
instance* enter(fmi3Instance p, const char* function, fmu::mode_set allowed)
{
    instance* inst = as_instance(p);
    if (inst == nullptr || (modes(inst->now.current) & allowed) != 0) {
        return inst;
    }
    char list[MESSAGE_CAPACITY / 2];
    fmu::describe_modes(allowed, MODE_NAMES, list, sizeof list);
    fmu::problem why;
    why.say("not allowed in %s (allowed in: %s)", fmu::mode_name(inst->now.current, MODE_NAMES), list);
    refuse(inst, function, why);
    return nullptr;
}

fmi3Status unsupported(fmi3Instance p, const char* function, const char* reason)
{
    const instance* inst = as_instance(p);
    return inst == nullptr ? fmi3Error : refuse(inst, function, reason);
}

// Arrays the importer passes: a null pointer only with a count of 0.
bool array_usable(const instance* inst, const char* function, const void* array, std::size_t count,
                  const char* what)
{
    if (array == nullptr && count > 0) {
        fmu::problem why;
        why.say("%s is a null pointer for %lu values", what, static_cast<unsigned long>(count));
        refuse(inst, function, why);
        return false;
    }
    return true;
}

bool pointer_usable(const instance* inst, const char* function, const void* pointer, const char* what)
{
    if (pointer == nullptr) {
        fmu::problem why;
        why.say("%s is a null pointer", what);
        refuse(inst, function, why);
        return false;
    }
    return true;
}

bool sizes_match(const instance* inst, const char* function, std::size_t n_value_references, std::size_t n_values)
{
    if (n_values != n_value_references) {
        fmu::problem why;
        why.say("nValues is %lu, but the %lu value references name %lu scalar values",
                static_cast<unsigned long>(n_values), static_cast<unsigned long>(n_value_references),
                static_cast<unsigned long>(n_value_references));
        refuse(inst, function, why);
        return false;
    }
    return true;
}

// Getters and setters of a type this FMU has no variable of: nothing to do
// for no value references, a refusal for any.
fmi3Status no_variables_of_type(fmi3Instance p, const char* function, fmu::mode_set allowed,
                                const fmi3ValueReference vrs[], std::size_t n, const char* type)
{
    instance* inst = enter(p, function, allowed);
    if (inst == nullptr || !array_usable(inst, function, vrs, n, "valueReferences")) {
        return fmi3Error;
    }
    if (n == 0) {
        return fmi3OK;
    }
    fmu::problem why;
    why.say("value reference %lu names no %s variable: this FMU has Float64 variables only",
            static_cast<unsigned long>(vrs[0]), type);
    return refuse(inst, function, why);
}

// The state object to fill: current itself when it is one of this FMU's,
// a new one when it is NULL; nullptr (logged) otherwise.
saved_state* state_to_fill(const instance* inst, const char* function, fmi3FMUState current)
{
    if (current != nullptr) {
        saved_state* s = as_saved_state(current);
        if (s == nullptr) {
            refuse(inst, function, "*FMUState is neither NULL nor a state of this FMU");
        }
        return s;
    }
    saved_state* s = static_cast<saved_state*>(std::calloc(1, sizeof(saved_state)));
    if (s == nullptr) {
        refuse(inst, function, "out of memory");
        return nullptr;
    }
    s->self = s;
    s->tag = STATE_TAG;
    return s;
}

constexpr const char* NO_DERIVATIVES =
    "not provided (providesDirectionalDerivatives and providesAdjointDerivatives are false)";
constexpr const char* NO_CONFIGURATION = "this FMU has no structural parameters, so no configuration mode";
constexpr const char* NO_CLOCKS = "this FMU has no clocks";
constexpr const char* NO_EVENT_MODE = "this FMU has no event mode (hasEventMode=\"false\")";
constexpr const char* CO_SIMULATION_ONLY = "this FMU supports co-simulation only";
constexpr const char* NO_PER_ELEMENT_DEPENDENCIES =
    "not provided (providesPerElementDependencies=\"false\"); the model structure lists the dependencies";

}  // namespace

extern "C" {

// ---- common functions ---------------------------------------------------------------

const char* fmi3GetVersion(void)
{
    return DQ_FMI3_VERSION;
}

fmi3Status fmi3SetDebugLogging(fmi3Instance p, fmi3Boolean, size_t nCategories,
                               const fmi3String categories[])
{
    const char* function = "fmi3SetDebugLogging";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr || !array_usable(inst, function, categories, nCategories, "categories")) {
        return fmi3Error;
    }
    for (std::size_t i = 0; i < nCategories; ++i) {
        if (categories[i] == nullptr || (std::strcmp(categories[i], fmu::LOG_CATEGORY) != 0 &&
                                         std::strcmp(categories[i], fmu::WARNING_CATEGORY) != 0)) {
            fmu::problem why;
            why.say("unknown log category \"%s\" (this FMU has %s and %s)", categories[i] ? categories[i] : "(null)",
                    fmu::LOG_CATEGORY, fmu::WARNING_CATEGORY);
            return refuse(inst, function, why);
        }
    }
    return fmi3OK;  // both categories are logged whatever loggingOn says
}

fmi3Instance fmi3InstantiateModelExchange(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage)
{
    log_to(logMessage, instanceEnvironment, "fmi3InstantiateModelExchange",
           "this FMU supports co-simulation only");
    return nullptr;
}

fmi3Instance fmi3InstantiateScheduledExecution(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                               fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage, fmi3ClockUpdateCallback,
                                               fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback)
{
    log_to(logMessage, instanceEnvironment, "fmi3InstantiateScheduledExecution",
           "this FMU supports co-simulation only");
    return nullptr;
}

fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken, fmi3String,
                                         fmi3Boolean, fmi3Boolean, fmi3Boolean eventModeUsed,
                                         fmi3Boolean, const fmi3ValueReference[], size_t,
                                         fmi3InstanceEnvironment instanceEnvironment,
                                         fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback)
{
    const char* function = "fmi3InstantiateCoSimulation";
    const auto fail = [&](const char* text) -> fmi3Instance {
        log_to(logMessage, instanceEnvironment, function, text);
        return nullptr;
    };
    if (instanceName == nullptr) {
        return fail("instanceName is a null pointer");
    }
    if (instantiationToken == nullptr || std::strcmp(instantiationToken, TOKEN.text) != 0) {
        fmu::problem why;
        why.say("instantiationToken %s is not this binary's %s (modelDescription.xml of another FMU?)",
                instantiationToken ? instantiationToken : "(null)", TOKEN.text);
        return fail(why.text);
    }
    if (eventModeUsed) {
        return fail("eventModeUsed is true, but this FMU has no event mode (hasEventMode=\"false\")");
    }
    instance* inst = static_cast<instance*>(std::calloc(1, sizeof(instance)));
    if (inst == nullptr) {
        return fail("out of memory");
    }
    inst->tag = INSTANCE_TAG;
    inst->environment = instanceEnvironment;
    inst->log = logMessage;
    fmu::load_state(inst->now);
    return inst;
}

void fmi3FreeInstance(fmi3Instance p)
{
    instance* inst = as_instance(p);
    if (inst != nullptr) {
        inst->tag = 0;
        std::free(inst);
    }
}

fmi3Status fmi3EnterInitializationMode(fmi3Instance p, fmi3Boolean, fmi3Float64, fmi3Float64 startTime,
                                       fmi3Boolean, fmi3Float64)
{
    const char* function = "fmi3EnterInitializationMode";
    instance* inst = enter(p, function, modes(mode::instantiated));
    if (inst == nullptr) {
        return fmi3Error;
    }
    if (!std::isfinite(startTime)) {
        fmu::problem why;
        why.say("startTime %g is not a finite time", startTime);
        return refuse(inst, function, why);
    }
    inst->now.time = startTime;
    inst->now.current = mode::initialization;
    return fmi3OK;
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance p)
{
    instance* inst = enter(p, "fmi3ExitInitializationMode", modes(mode::initialization));
    if (inst == nullptr) {
        return fmi3Error;
    }
    inst->now.current = mode::stepping;
    return fmi3OK;
}

fmi3Status fmi3EnterEventMode(fmi3Instance p)
{
    return unsupported(p, "fmi3EnterEventMode", NO_EVENT_MODE);
}

fmi3Status fmi3Terminate(fmi3Instance p)
{
    instance* inst = enter(p, "fmi3Terminate", modes(mode::stepping));
    if (inst == nullptr) {
        return fmi3Error;
    }
    inst->now.current = mode::terminated;
    return fmi3OK;
}

fmi3Status fmi3Reset(fmi3Instance p)
{
    instance* inst = enter(p, "fmi3Reset", fmu::EVERY_MODE);
    if (inst == nullptr) {
        return fmi3Error;
    }
    fmu::load_state(inst->now);
    return fmi3OK;
}

// ---- Float64: the FMU's variables ------------------------------------------------------

fmi3Status fmi3GetFloat64(fmi3Instance p, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          fmi3Float64 values[], size_t nValues)
{
    const char* function = "fmi3GetFloat64";
    instance* inst = enter(p, function, GET_MODES);
    if (inst == nullptr || !array_usable(inst, function, valueReferences, nValueReferences, "valueReferences") ||
        !array_usable(inst, function, values, nValues, "values") ||
        !sizes_match(inst, function, nValueReferences, nValues)) {
        return fmi3Error;
    }
    fmu::problem why;
    for (std::size_t i = 0; i < nValueReferences; ++i) {
        if (!fmu::read_variable(inst->now, valueReferences[i], values[i], why)) {
            return refuse(inst, function, why);
        }
    }
    return fmi3OK;
}

fmi3Status fmi3SetFloat64(fmi3Instance p, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          const fmi3Float64 values[], size_t nValues)
{
    const char* function = "fmi3SetFloat64";
    instance* inst = enter(p, function, SET_MODES);
    if (inst == nullptr || !array_usable(inst, function, valueReferences, nValueReferences, "valueReferences") ||
        !array_usable(inst, function, values, nValues, "values") ||
        !sizes_match(inst, function, nValueReferences, nValues)) {
        return fmi3Error;
    }
    fmu::problem why;
    for (std::size_t i = 0; i < nValueReferences; ++i) {
        if (!fmu::settable(valueReferences[i], why)) {
            return refuse(inst, function, why);  // nothing set yet
        }
    }
    for (std::size_t i = 0; i < nValueReferences; ++i) {
        fmu::set_input(inst->now, valueReferences[i], values[i]);
    }
    return fmi3OK;
}

// ---- the other variable types: none --------------------------------------------------------

#define DQ_FMI3_NO_VARIABLES(Name, T)                                                                             \
    fmi3Status fmi3Get##Name(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, T[], size_t)              \
    {                                                                                                             \
        return no_variables_of_type(p, "fmi3Get" #Name, GET_MODES, vrs, n, #Name);                               \
    }                                                                                                             \
    fmi3Status fmi3Set##Name(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, const T[], size_t)        \
    {                                                                                                             \
        return no_variables_of_type(p, "fmi3Set" #Name, SET_MODES, vrs, n, #Name);                               \
    }
DQ_FMI3_NO_VARIABLES(Float32, fmi3Float32)
DQ_FMI3_NO_VARIABLES(Int8, fmi3Int8)
DQ_FMI3_NO_VARIABLES(UInt8, fmi3UInt8)
DQ_FMI3_NO_VARIABLES(Int16, fmi3Int16)
DQ_FMI3_NO_VARIABLES(UInt16, fmi3UInt16)
DQ_FMI3_NO_VARIABLES(Int32, fmi3Int32)
DQ_FMI3_NO_VARIABLES(UInt32, fmi3UInt32)
DQ_FMI3_NO_VARIABLES(Int64, fmi3Int64)
DQ_FMI3_NO_VARIABLES(UInt64, fmi3UInt64)
DQ_FMI3_NO_VARIABLES(Boolean, fmi3Boolean)
DQ_FMI3_NO_VARIABLES(String, fmi3String)
#undef DQ_FMI3_NO_VARIABLES

fmi3Status fmi3GetBinary(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, size_t[], fmi3Binary[], size_t)
{
    return no_variables_of_type(p, "fmi3GetBinary", GET_MODES, vrs, n, "Binary");
}

fmi3Status fmi3SetBinary(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, const size_t[],
                         const fmi3Binary[], size_t)
{
    return no_variables_of_type(p, "fmi3SetBinary", SET_MODES, vrs, n, "Binary");
}

fmi3Status fmi3GetClock(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, fmi3Clock[])
{
    return no_variables_of_type(p, "fmi3GetClock", GET_MODES, vrs, n, "Clock");
}

fmi3Status fmi3SetClock(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, const fmi3Clock[])
{
    return no_variables_of_type(p, "fmi3SetClock", SET_MODES, vrs, n, "Clock");
}

fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance p, fmi3ValueReference, size_t*)
{
    return unsupported(p, "fmi3GetNumberOfVariableDependencies", NO_PER_ELEMENT_DEPENDENCIES);
}

fmi3Status fmi3GetVariableDependencies(fmi3Instance p, fmi3ValueReference, size_t[], fmi3ValueReference[],
                                       size_t[], fmi3DependencyKind[], size_t)
{
    return unsupported(p, "fmi3GetVariableDependencies", NO_PER_ELEMENT_DEPENDENCIES);
}

// ---- FMU state --------------------------------------------------------------------------------

fmi3Status fmi3GetFMUState(fmi3Instance p, fmi3FMUState* FMUState)
{
    const char* function = "fmi3GetFMUState";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, FMUState, "FMUState")) {
        return fmi3Error;
    }
    saved_state* s = state_to_fill(inst, function, *FMUState);
    if (s == nullptr) {
        return fmi3Error;
    }
    s->state = inst->now;
    *FMUState = s;
    return fmi3OK;
}

fmi3Status fmi3SetFMUState(fmi3Instance p, fmi3FMUState FMUState)
{
    const char* function = "fmi3SetFMUState";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr) {
        return fmi3Error;
    }
    const saved_state* s = as_saved_state(FMUState);
    if (s == nullptr) {
        return refuse(inst, function, "FMUState is not a state of this FMU");
    }
    inst->now = s->state;
    return fmi3OK;
}

fmi3Status fmi3FreeFMUState(fmi3Instance p, fmi3FMUState* FMUState)
{
    const char* function = "fmi3FreeFMUState";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr) {
        return fmi3Error;
    }
    if (FMUState == nullptr || *FMUState == nullptr) {
        return fmi3OK;  // nothing to free
    }
    if (*FMUState == static_cast<void*>(FMUState)) {
        // The state itself instead of its address (fmusim 0.0.38 passes it
        // so): freed all the same, the caller's pointer cannot be cleared.
        saved_state* direct = as_saved_state(static_cast<void*>(FMUState));
        if (direct != nullptr) {
            log_to(inst->log, inst->environment, function,
                   "FMUState is a state, not the address of one; freed it, but the caller's pointer still holds it",
                   fmi3Warning);
            direct->self = nullptr;
            std::free(direct);
            return fmi3OK;
        }
    }
    saved_state* s = as_saved_state(*FMUState);
    if (s == nullptr) {
        return refuse(inst, function, "*FMUState is not a state of this FMU");
    }
    s->self = nullptr;
    std::free(s);
    *FMUState = nullptr;
    return fmi3OK;
}

fmi3Status fmi3SerializedFMUStateSize(fmi3Instance p, fmi3FMUState FMUState, size_t* size)
{
    const char* function = "fmi3SerializedFMUStateSize";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, size, "size")) {
        return fmi3Error;
    }
    if (as_saved_state(FMUState) == nullptr) {
        return refuse(inst, function, "FMUState is not a state of this FMU");
    }
    *size = fmu::SERIALIZED_SIZE;
    return fmi3OK;
}

fmi3Status fmi3SerializeFMUState(fmi3Instance p, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size)
{
    const char* function = "fmi3SerializeFMUState";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, serializedState, "serializedState")) {
        return fmi3Error;
    }
    const saved_state* s = as_saved_state(FMUState);
    if (s == nullptr) {
        return refuse(inst, function, "FMUState is not a state of this FMU");
    }
    if (size != fmu::SERIALIZED_SIZE) {
        fmu::problem why;
        why.say("size is %lu, but a serialized state has %lu bytes (fmi3SerializedFMUStateSize)",
                static_cast<unsigned long>(size), static_cast<unsigned long>(fmu::SERIALIZED_SIZE));
        return refuse(inst, function, why);
    }
    fmu::serialize(s->state, serializedState);
    return fmi3OK;
}

fmi3Status fmi3DeserializeFMUState(fmi3Instance p, const fmi3Byte serializedState[], size_t size,
                                   fmi3FMUState* FMUState)
{
    const char* function = "fmi3DeserializeFMUState";
    instance* inst = enter(p, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, serializedState, "serializedState") ||
        !pointer_usable(inst, function, FMUState, "FMUState")) {
        return fmi3Error;
    }
    fmu::fmu_state read{};
    fmu::problem why;
    if (!fmu::deserialize(serializedState, size, read, why)) {
        return refuse(inst, function, why);
    }
    saved_state* s = state_to_fill(inst, function, *FMUState);
    if (s == nullptr) {
        return fmi3Error;
    }
    s->state = read;
    *FMUState = s;
    return fmi3OK;
}

// ---- capabilities this FMU does not have -------------------------------------------------------

fmi3Status fmi3GetDirectionalDerivative(fmi3Instance p, const fmi3ValueReference[], size_t,
                                        const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                        fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetDirectionalDerivative", NO_DERIVATIVES);
}

fmi3Status fmi3GetAdjointDerivative(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3ValueReference[],
                                    size_t, const fmi3Float64[], size_t, fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetAdjointDerivative", NO_DERIVATIVES);
}

fmi3Status fmi3EnterConfigurationMode(fmi3Instance p)
{
    return unsupported(p, "fmi3EnterConfigurationMode", NO_CONFIGURATION);
}

fmi3Status fmi3ExitConfigurationMode(fmi3Instance p)
{
    return unsupported(p, "fmi3ExitConfigurationMode", NO_CONFIGURATION);
}

fmi3Status fmi3GetIntervalDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3Float64[],
                                  fmi3IntervalQualifier[])
{
    return unsupported(p, "fmi3GetIntervalDecimal", NO_CLOCKS);
}

fmi3Status fmi3GetIntervalFraction(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[],
                                   fmi3IntervalQualifier[])
{
    return unsupported(p, "fmi3GetIntervalFraction", NO_CLOCKS);
}

fmi3Status fmi3GetShiftDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3Float64[])
{
    return unsupported(p, "fmi3GetShiftDecimal", NO_CLOCKS);
}

fmi3Status fmi3GetShiftFraction(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[])
{
    return unsupported(p, "fmi3GetShiftFraction", NO_CLOCKS);
}

fmi3Status fmi3SetIntervalDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3Float64[])
{
    return unsupported(p, "fmi3SetIntervalDecimal", NO_CLOCKS);
}

fmi3Status fmi3SetIntervalFraction(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                   const fmi3UInt64[])
{
    return unsupported(p, "fmi3SetIntervalFraction", NO_CLOCKS);
}

fmi3Status fmi3SetShiftDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3Float64[])
{
    return unsupported(p, "fmi3SetShiftDecimal", NO_CLOCKS);
}

fmi3Status fmi3SetShiftFraction(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                const fmi3UInt64[])
{
    return unsupported(p, "fmi3SetShiftFraction", NO_CLOCKS);
}

fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance p)
{
    return unsupported(p, "fmi3EvaluateDiscreteStates", NO_EVENT_MODE);
}

fmi3Status fmi3UpdateDiscreteStates(fmi3Instance p, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                    fmi3Boolean*, fmi3Float64*)
{
    return unsupported(p, "fmi3UpdateDiscreteStates", NO_EVENT_MODE);
}

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance p)
{
    return unsupported(p, "fmi3EnterContinuousTimeMode", CO_SIMULATION_ONLY);
}

fmi3Status fmi3CompletedIntegratorStep(fmi3Instance p, fmi3Boolean, fmi3Boolean*, fmi3Boolean*)
{
    return unsupported(p, "fmi3CompletedIntegratorStep", CO_SIMULATION_ONLY);
}

fmi3Status fmi3SetTime(fmi3Instance p, fmi3Float64)
{
    return unsupported(p, "fmi3SetTime", CO_SIMULATION_ONLY);
}

fmi3Status fmi3SetContinuousStates(fmi3Instance p, const fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3SetContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance p, fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetContinuousStateDerivatives", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetEventIndicators(fmi3Instance p, fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetEventIndicators", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetContinuousStates(fmi3Instance p, fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance p, fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetNominalsOfContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance p, size_t*)
{
    return unsupported(p, "fmi3GetNumberOfEventIndicators", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance p, size_t*)
{
    return unsupported(p, "fmi3GetNumberOfContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3EnterStepMode(fmi3Instance p)
{
    return unsupported(p, "fmi3EnterStepMode",
                       "Step Mode follows fmi3ExitInitializationMode directly: this FMU has no event mode");
}

fmi3Status fmi3GetOutputDerivatives(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3Int32[],
                                    fmi3Float64[], size_t)
{
    return unsupported(p, "fmi3GetOutputDerivatives", "not provided (maxOutputDerivativeOrder=\"0\")");
}

fmi3Status fmi3ActivateModelPartition(fmi3Instance p, fmi3ValueReference, fmi3Float64)
{
    return unsupported(p, "fmi3ActivateModelPartition", CO_SIMULATION_ONLY);
}

// ---- the step ------------------------------------------------------------------------------------

fmi3Status fmi3DoStep(fmi3Instance p, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize,
                      fmi3Boolean, fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                      fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime)
{
    const char* function = "fmi3DoStep";
    instance* inst = enter(p, function, modes(mode::stepping));
    if (inst == nullptr || !pointer_usable(inst, function, eventHandlingNeeded, "eventHandlingNeeded") ||
        !pointer_usable(inst, function, terminateSimulation, "terminateSimulation") ||
        !pointer_usable(inst, function, earlyReturn, "earlyReturn") ||
        !pointer_usable(inst, function, lastSuccessfulTime, "lastSuccessfulTime")) {
        return fmi3Error;
    }
    fmu::problem why;
    if (!fmu::step_acceptable(currentCommunicationPoint, communicationStepSize, why)) {
        return refuse(inst, function, why);
    }
    fmu::step(inst->now, currentCommunicationPoint, communicationStepSize);
    *eventHandlingNeeded = fmi3False;
    *terminateSimulation = fmi3False;
    *earlyReturn = fmi3False;
    *lastSuccessfulTime = inst->now.time;
    return fmi3OK;
}

}  // extern "C"
