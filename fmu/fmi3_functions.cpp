// The FMI 3.0 co-simulation interface of the dq current block.
//
// Every instance owns one fmu_state (its own controller record), so
// instances in one process are independent. Each call first checks that it
// is allowed in the instance's state of the FMI state machine and that its
// arguments are usable; a refused call logs why (category logStatusError,
// whatever the debug logging is set to), returns fmi3Error and changes
// nothing. Functions of capabilities this FMU does not have (model exchange,
// scheduled execution, event mode, clocks, derivatives, configuration) are
// exported, as the standard asks, and are refused. What both front ends do
// alike is in call_checks.h, common_calls.h and state_calls.h; this file
// gives them FMI 3.0's names (front_end below).
#include "fmu/fmi3.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmu/call_checks.h"
#include "fmu/common_calls.h"
#include "fmu/fmu_state.h"
#include "fmu/state_calls.h"
#include "fmu/variables.h"

namespace {

// Goes into the instantiation token below, so the token depends on the interface version.
constexpr int FMI_MAJOR_VERSION = 3;
// Counts the terminating zero, so a log line holds at most 511 characters and a longer one is cut.
constexpr std::size_t MESSAGE_CAPACITY = 512;

using fmu::mode;
using fmu::modes;
// Reading is refused in Instantiated, before fmi3EnterInitializationMode has supplied a start
// time, but still works after fmi3Terminate so that final values can be fetched.
constexpr fmu::mode_set GET_MODES = modes(mode::initialization, mode::stepping, mode::terminated);
// The mirror image of GET_MODES at both ends: values can be set before initialization begins, and
// no longer once the instance is terminated.
constexpr fmu::mode_set SET_MODES = modes(mode::instantiated, mode::initialization, mode::stepping);

// Built at compile time, so checking an importer's token costs one string comparison and needs no
// initialization order between static objects.
constexpr fmu::token_text TOKEN = fmu::instantiation_token(FMI_MAJOR_VERSION);

// What an fmi3Instance points to. It is made by calloc and released by free, so no constructor or
// destructor runs: a member that needs one, such as a std::string, would be used without ever
// having been constructed.
struct instance {
    // Holds front_end::INSTANCE_TAG while the instance lives. It is 0 from calloc until
    // instantiation sets it, and is cleared again just before the memory is released.
    std::uint64_t tag;
    fmu::fmu_state now;
    // The importer's pointer, kept only to be passed back with each log message.
    fmi3InstanceEnvironment environment;
    // May be null: the importer then gets no messages, and the calls still return their statuses.
    fmi3LogMessageCallback log;
};

// Takes the callback and the environment separately rather than an instance, because the
// instantiate functions have to log before an instance exists, or when none will be made. The
// default status fits those callers, as they log nothing but refusals.
void log_to(fmi3LogMessageCallback log, fmi3InstanceEnvironment environment, const char* function,
            const char* text, fmi3Status status = fmi3Error)
{
    if (log != nullptr) {
        // On the stack, so the text lives only until the callback returns. An importer that wants
        // to keep the message has to copy it.
        char message[MESSAGE_CAPACITY];
        // Puts the function name in front, as in "fmi3InstantiateCoSimulation: out of memory". The
        // text goes through %s and not as the format itself, because it can contain an importer's
        // own string with percent signs.
        std::snprintf(message, sizeof message, "%s: %s", function, text);
        // The category follows from the status: fmi3Error gives the error category, and a message
        // with another status is filed as a warning.
        log(environment, status, status == fmi3Error ? fmu::LOG_CATEGORY : fmu::WARNING_CATEGORY, message);
    }
}

// This front end, as the shared calls (call_checks.h) see it: FMI 3.0's
// statuses and names, memory from the C library.
struct front_end {
    using status = fmi3Status;
    using instance = ::instance;
    // The statuses that the shared calls are given to work with. fmi3Discard and fmi3Fatal are not
    // among them.
    static constexpr fmu::status_set<status> STATUSES = {fmi3OK, fmi3Warning, fmi3Error};
    // Filled by position, so the order has to match the members of front_end_words. The spellings
    // are those of the parameters and functions in fmi3.h, so that a message names what the
    // importer's author sees in the interface.
    static constexpr fmu::front_end_words WORDS = {"not allowed in ", "valueReferences", "values", "Float64",
                                                   "FMUState", "fmi3SerializedFMUStateSize"};
    // Also by position, one name for each of the four modes used here. mode::stepping appears as
    // "Step Mode", FMI 3.0's term for it.
    static constexpr fmu::mode_names MODE_NAMES = {"Instantiated", "Initialization Mode", "Step Mode", "Terminated"};
    // The two tags differ in their last three bytes. Instance and state handles are both void* to
    // the importer, and this difference is what lets one be distinguished from the other when it
    // is passed in the wrong place.
    static constexpr std::uint64_t INSTANCE_TAG = 0x64714649334e5354ULL;  // "dqFI3NST"
    static constexpr std::uint64_t STATE_TAG = 0x6471464933535441ULL;     // "dqFI3STA"

    // Adapts the shared calls' argument order to log_to by taking the callback and its environment
    // from the instance. The status has no default here, so the shared code has to choose between
    // error and warning each time.
    static void log(const instance& inst, const char* function, const char* text, status s)
    {
        log_to(inst.log, inst.environment, function, text, s);
    }
    // Returns zero-filled memory, or null when none is left. The instance is unnamed because the C
    // library needs no context to allocate; the parameter is there for the shared calls' common
    // signature.
    static void* allocate(const instance&, std::size_t size) { return std::calloc(1, size); }
    // Must stay the counterpart of allocate: memory from calloc has to go back through free. Since
    // neither looks at the instance, it does not matter which instance a block was allocated for.
    static void release(const instance&, void* p) { std::free(p); }
    static constexpr bool STATES_FREED_BY_OWNER = false;  // one C library for every instance
};

// This and the texts below quote attributes of modelDescription.xml. When a capability changes
// there, the text has to change with it, or the log will contradict the description that the
// importer has read.
constexpr const char* NO_DERIVATIVES =
    "not provided (providesDirectionalDerivatives and providesAdjointDerivatives are false)";
constexpr const char* NO_CONFIGURATION = "this FMU has no structural parameters, so no configuration mode";
constexpr const char* NO_CLOCKS = "this FMU has no clocks";
// Used where a caller tries to enter event mode or handle discrete states. Instantiation refuses
// eventModeUsed = true for the same reason, with a longer text of its own.
constexpr const char* NO_EVENT_MODE = "this FMU has no event mode (hasEventMode=\"false\")";
// Serves both the instantiate functions, which log it without an instance, and the model exchange
// and partition calls, which go through fmu::unsupported.
constexpr const char* CO_SIMULATION_ONLY = "this FMU supports co-simulation only";
constexpr const char* NO_PER_ELEMENT_DEPENDENCIES =
    "not provided (providesPerElementDependencies=\"false\"); the model structure lists the dependencies";

}  // namespace

extern "C" {

// ---- common functions ---------------------------------------------------------------

const char* fmi3GetVersion(void)
{
    // Points to a string literal, which lives as long as the binary is loaded and must not be
    // freed. It takes no instance, so an importer can call it first to find out which interface it
    // has loaded.
    return DQ_FMI3_VERSION;
}

// The on/off flag is unnamed and not passed on, since refused calls are logged whatever it says.
// What remains for the shared call is the list of category names and its length.
fmi3Status fmi3SetDebugLogging(fmi3Instance p, fmi3Boolean, size_t nCategories,
                               const fmi3String categories[])
{
    return fmu::set_debug_logging<front_end>(p, "fmi3SetDebugLogging", nCategories, categories);
}

fmi3Instance fmi3InstantiateModelExchange(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                          fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage)
{
    // Logs directly instead of through fmu::unsupported, which takes an instance handle, and here
    // there is none.
    log_to(logMessage, instanceEnvironment, "fmi3InstantiateModelExchange", CO_SIMULATION_ONLY);
    return nullptr;
}

fmi3Instance fmi3InstantiateScheduledExecution(fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
                                               fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage, fmi3ClockUpdateCallback,
                                               fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback)
{
    log_to(logMessage, instanceEnvironment, "fmi3InstantiateScheduledExecution", CO_SIMULATION_ONLY);
    return nullptr;
}

// Checks the arguments first and allocates last, so no failure path has anything to release. The
// unnamed parameters are not used: resource path, visibility, logging flag, permission for early
// return, the intermediate variables with their count, and the intermediate update callback. A
// caller who sets them gets an ordinary instance and no message about it.
fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken, fmi3String,
                                         fmi3Boolean, fmi3Boolean, fmi3Boolean eventModeUsed,
                                         fmi3Boolean, const fmi3ValueReference[], size_t,
                                         fmi3InstanceEnvironment instanceEnvironment,
                                         fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback)
{
    const char* function = "fmi3InstantiateCoSimulation";
    // Logs and yields the null handle in one expression, so that each check can end in "return
    // fail(...)". The explicit return type is needed because a bare nullptr would be deduced as
    // std::nullptr_t.
    const auto fail = [&](const char* text) -> fmi3Instance {
        log_to(logMessage, instanceEnvironment, function, text);
        return nullptr;
    };
    // The name is required but not stored. An empty name passes, as only the pointer is tested.
    if (instanceName == nullptr) {
        return fail("instanceName is a null pointer");
    }
    // The null test has to come first, since strcmp on a null pointer is undefined. The comparison
    // is exact: a difference in case or a trailing space is a mismatch.
    if (instantiationToken == nullptr || std::strcmp(instantiationToken, TOKEN.text) != 0) {
        // Puts both tokens into the message, so the log shows which description and which binary
        // were paired. It is a local object, which is enough because fail passes the text on
        // before this block ends.
        fmu::problem why;
        // The null case reaches this line too, so it needs its own text: printing a null pointer
        // with %s is undefined.
        why.say("instantiationToken %s is not this binary's %s (modelDescription.xml of another FMU?)",
                instantiationToken ? instantiationToken : "(null)", TOKEN.text);
        return fail(why.text);
    }
    // Refused at once rather than ignored: an importer that counts on event mode would next call
    // fmi3EnterEventMode and fail there, after more work had been done.
    if (eventModeUsed) {
        return fail("eventModeUsed is true, but this FMU has no event mode (hasEventMode=\"false\")");
    }
    // Zeroing gives the padding and the members not yet set a defined content before load_state
    // fills the controller state.
    instance* inst = static_cast<instance*>(std::calloc(1, sizeof(instance)));
    if (inst == nullptr) {
        return fail("out of memory");
    }
    // The same constant that the shared calls reach through front_end. Without it the new handle
    // would carry tag 0, the value a released instance is given.
    inst->tag = front_end::INSTANCE_TAG;
    inst->environment = instanceEnvironment;
    inst->log = logMessage;
    // Prepares the instance's own state before the handle leaves this function, so that the
    // importer never holds a half-built instance. From here on the importer owns it and has to
    // give it back through fmi3FreeInstance.
    fmu::load_state(inst->now);
    return inst;
}

void fmi3FreeInstance(fmi3Instance p)
{
    // Yields null for a handle that is not accepted, and the function then does nothing. There is
    // no status to return, and no instance whose log callback could be used.
    instance* inst = fmu::as_instance<front_end>(p);
    if (inst != nullptr) {
        // Has to precede the free, as the memory may not be written to afterwards. Only the
        // instance record is released here; saved FMU states are separate blocks, released by
        // fmi3FreeFMUState.
        inst->tag = 0;
        std::free(inst);
    }
}

// Only startTime is used. The tolerance and the stop time, with their flags, are unnamed and have
// no influence: an importer that gives a stop time is not held to it by this function.
fmi3Status fmi3EnterInitializationMode(fmi3Instance p, fmi3Boolean, fmi3Float64, fmi3Float64 startTime,
                                       fmi3Boolean, fmi3Float64)
{
    return fmu::start_at<front_end>(p, "fmi3EnterInitializationMode", startTime, mode::initialization);
}

fmi3Status fmi3ExitInitializationMode(fmi3Instance p)
{
    // Leads straight to Step Mode, without the event mode that would lie between the two in an FMU
    // that has one. After this call fmi3DoStep is allowed.
    return fmu::move_to<front_end>(p, "fmi3ExitInitializationMode", modes(mode::initialization), mode::stepping);
}

fmi3Status fmi3EnterEventMode(fmi3Instance p)
{
    return fmu::unsupported<front_end>(p, "fmi3EnterEventMode", NO_EVENT_MODE);
}

fmi3Status fmi3Terminate(fmi3Instance p)
{
    // Allowed from Step Mode alone, so an importer that gives up during initialization can't
    // terminate and has to reset or free the instance. Afterwards values can still be read but not
    // set.
    return fmu::move_to<front_end>(p, "fmi3Terminate", modes(mode::stepping), mode::terminated);
}

fmi3Status fmi3Reset(fmi3Instance p)
{
    // No set of allowed modes is passed, unlike in the transitions above, so the rule for when a
    // reset may happen lies with the shared call.
    return fmu::reset<front_end>(p, "fmi3Reset");
}

// ---- Float64: the FMU's variables ------------------------------------------------------

fmi3Status fmi3GetFloat64(fmi3Instance p, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          fmi3Float64 values[], size_t nValues)
{
    // Both counts are handed on, so the shared call can compare the number of references with the
    // number of values. GET_MODES makes a read before initialization an error.
    return fmu::get_floats<front_end>(p, "fmi3GetFloat64", GET_MODES, valueReferences, nValueReferences, values,
                                      nValues);
}

fmi3Status fmi3SetFloat64(fmi3Instance p, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          const fmi3Float64 values[], size_t nValues)
{
    // Uses SET_MODES, so inputs can be changed between two steps, while a write after
    // fmi3Terminate is refused.
    return fmu::set_floats<front_end>(p, "fmi3SetFloat64", SET_MODES, valueReferences, nValueReferences, values,
                                      nValues);
}

// ---- the other variable types: none --------------------------------------------------------

#define DQ_FMI3_NO_VARIABLES(Name, T)                                                                             \
    fmi3Status fmi3Get##Name(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, T[], size_t)              \
    {                                                                                                             \
        return fmu::no_variables_of_type<front_end>(p, "fmi3Get" #Name, GET_MODES, vrs, n, #Name);               \
    }                                                                                                             \
    fmi3Status fmi3Set##Name(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, const T[], size_t)        \
    {                                                                                                             \
        return fmu::no_variables_of_type<front_end>(p, "fmi3Set" #Name, SET_MODES, vrs, n, #Name);               \
    }
// Each line defines a getter and a setter, 22 functions for the 11 types. For Float32, "fmi3Get"
// #Name joins to "fmi3GetFloat32" for the log. The values array and its length are unnamed, so a
// getter leaves the caller's buffer as it was. Float64 is absent because it is defined above; a
// line for it here would define it twice.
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
    // Written out because the extra size array does not fit the macro. Neither the sizes nor the
    // values are filled in.
    return fmu::no_variables_of_type<front_end>(p, "fmi3GetBinary", GET_MODES, vrs, n, "Binary");
}

fmi3Status fmi3SetBinary(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, const size_t[],
                         const fmi3Binary[], size_t)
{
    return fmu::no_variables_of_type<front_end>(p, "fmi3SetBinary", SET_MODES, vrs, n, "Binary");
}

fmi3Status fmi3GetClock(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, fmi3Clock[])
{
    // Goes the way of the other types without variables, not through fmu::unsupported like the
    // interval functions: a clock is read by reference just as a variable is, so the mode and the
    // references are passed along.
    return fmu::no_variables_of_type<front_end>(p, "fmi3GetClock", GET_MODES, vrs, n, "Clock");
}

fmi3Status fmi3SetClock(fmi3Instance p, const fmi3ValueReference vrs[], size_t n, const fmi3Clock[])
{
    return fmu::no_variables_of_type<front_end>(p, "fmi3SetClock", SET_MODES, vrs, n, "Clock");
}

fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance p, fmi3ValueReference, size_t*)
{
    // The count is not written, not even as 0, so the caller must look at the status before using
    // its variable.
    return fmu::unsupported<front_end>(p, "fmi3GetNumberOfVariableDependencies", NO_PER_ELEMENT_DEPENDENCIES);
}

fmi3Status fmi3GetVariableDependencies(fmi3Instance p, fmi3ValueReference, size_t[], fmi3ValueReference[],
                                       size_t[], fmi3DependencyKind[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetVariableDependencies", NO_PER_ELEMENT_DEPENDENCIES);
}

// ---- FMU state --------------------------------------------------------------------------------

fmi3Status fmi3GetFMUState(fmi3Instance p, fmi3FMUState* FMUState)
{
    // Passes the address of the importer's handle, because the call has to store the new state's
    // address there. The memory comes from front_end::allocate.
    return fmu::get_state<front_end>(p, "fmi3GetFMUState", FMUState);
}

fmi3Status fmi3SetFMUState(fmi3Instance p, fmi3FMUState FMUState)
{
    // Takes the handle itself. The state remains the importer's and can be restored again, for
    // example to repeat a step with another step size.
    return fmu::set_state<front_end>(p, "fmi3SetFMUState", FMUState);
}

fmi3Status fmi3FreeFMUState(fmi3Instance p, fmi3FMUState* FMUState)
{
    return fmu::free_state<front_end>(p, "fmi3FreeFMUState", FMUState);
}

fmi3Status fmi3SerializedFMUStateSize(fmi3Instance p, fmi3FMUState FMUState, size_t* size)
{
    // The buffer size that fmi3SerializeFMUState expects. front_end::WORDS names this function so
    // that a message about a wrong size can point to it.
    return fmu::serialized_size<front_end>(p, "fmi3SerializedFMUStateSize", FMUState, size);
}

fmi3Status fmi3SerializeFMUState(fmi3Instance p, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size)
{
    // Gets the size of the buffer along with it, so that the shared call can check it before a
    // byte is written.
    return fmu::serialize_state<front_end>(p, "fmi3SerializeFMUState", FMUState, serializedState, size);
}

fmi3Status fmi3DeserializeFMUState(fmi3Instance p, const fmi3Byte serializedState[], size_t size,
                                   fmi3FMUState* FMUState)
{
    // The bytes may come from a file or another process, so this is input to be checked and not a
    // handle that this process made. On success the importer gets a state it must free.
    return fmu::deserialize_state<front_end>(p, "fmi3DeserializeFMUState", serializedState, size, FMUState);
}

// ---- capabilities this FMU does not have -------------------------------------------------------

fmi3Status fmi3GetDirectionalDerivative(fmi3Instance p, const fmi3ValueReference[], size_t,
                                        const fmi3ValueReference[], size_t, const fmi3Float64[], size_t,
                                        fmi3Float64[], size_t)
{
    // Like the functions that follow, this leaves its output arrays unwritten: the parameters are
    // unnamed, so the error status is the only result.
    return fmu::unsupported<front_end>(p, "fmi3GetDirectionalDerivative", NO_DERIVATIVES);
}

fmi3Status fmi3GetAdjointDerivative(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3ValueReference[],
                                    size_t, const fmi3Float64[], size_t, fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetAdjointDerivative", NO_DERIVATIVES);
}

fmi3Status fmi3EnterConfigurationMode(fmi3Instance p)
{
    return fmu::unsupported<front_end>(p, "fmi3EnterConfigurationMode", NO_CONFIGURATION);
}

fmi3Status fmi3ExitConfigurationMode(fmi3Instance p)
{
    return fmu::unsupported<front_end>(p, "fmi3ExitConfigurationMode", NO_CONFIGURATION);
}

fmi3Status fmi3GetIntervalDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3Float64[],
                                  fmi3IntervalQualifier[])
{
    // The qualifiers stay untouched as well, so the importer can't take them for "not yet known".
    return fmu::unsupported<front_end>(p, "fmi3GetIntervalDecimal", NO_CLOCKS);
}

fmi3Status fmi3GetIntervalFraction(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[],
                                   fmi3IntervalQualifier[])
{
    return fmu::unsupported<front_end>(p, "fmi3GetIntervalFraction", NO_CLOCKS);
}

fmi3Status fmi3GetShiftDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3Float64[])
{
    return fmu::unsupported<front_end>(p, "fmi3GetShiftDecimal", NO_CLOCKS);
}

fmi3Status fmi3GetShiftFraction(fmi3Instance p, const fmi3ValueReference[], size_t, fmi3UInt64[], fmi3UInt64[])
{
    return fmu::unsupported<front_end>(p, "fmi3GetShiftFraction", NO_CLOCKS);
}

fmi3Status fmi3SetIntervalDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3Float64[])
{
    return fmu::unsupported<front_end>(p, "fmi3SetIntervalDecimal", NO_CLOCKS);
}

fmi3Status fmi3SetIntervalFraction(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                   const fmi3UInt64[])
{
    return fmu::unsupported<front_end>(p, "fmi3SetIntervalFraction", NO_CLOCKS);
}

fmi3Status fmi3SetShiftDecimal(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3Float64[])
{
    return fmu::unsupported<front_end>(p, "fmi3SetShiftDecimal", NO_CLOCKS);
}

fmi3Status fmi3SetShiftFraction(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3UInt64[],
                                const fmi3UInt64[])
{
    return fmu::unsupported<front_end>(p, "fmi3SetShiftFraction", NO_CLOCKS);
}

fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance p)
{
    return fmu::unsupported<front_end>(p, "fmi3EvaluateDiscreteStates", NO_EVENT_MODE);
}

fmi3Status fmi3UpdateDiscreteStates(fmi3Instance p, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*, fmi3Boolean*,
                                    fmi3Boolean*, fmi3Float64*)
{
    // None of the six outputs is written. An importer that loops until discreteStatesNeedUpdate is
    // false has to test the status first, or it would loop on its own old value.
    return fmu::unsupported<front_end>(p, "fmi3UpdateDiscreteStates", NO_EVENT_MODE);
}

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance p)
{
    return fmu::unsupported<front_end>(p, "fmi3EnterContinuousTimeMode", CO_SIMULATION_ONLY);
}

fmi3Status fmi3CompletedIntegratorStep(fmi3Instance p, fmi3Boolean, fmi3Boolean*, fmi3Boolean*)
{
    return fmu::unsupported<front_end>(p, "fmi3CompletedIntegratorStep", CO_SIMULATION_ONLY);
}

fmi3Status fmi3SetTime(fmi3Instance p, fmi3Float64)
{
    return fmu::unsupported<front_end>(p, "fmi3SetTime", CO_SIMULATION_ONLY);
}

fmi3Status fmi3SetContinuousStates(fmi3Instance p, const fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3SetContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance p, fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetContinuousStateDerivatives", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetEventIndicators(fmi3Instance p, fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetEventIndicators", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetContinuousStates(fmi3Instance p, fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance p, fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetNominalsOfContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance p, size_t*)
{
    // Refused rather than answered with 0, so an importer learns that the whole interface type is
    // absent and not merely that the model has no event indicators.
    return fmu::unsupported<front_end>(p, "fmi3GetNumberOfEventIndicators", CO_SIMULATION_ONLY);
}

fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance p, size_t*)
{
    return fmu::unsupported<front_end>(p, "fmi3GetNumberOfContinuousStates", CO_SIMULATION_ONLY);
}

fmi3Status fmi3EnterStepMode(fmi3Instance p)
{
    // Has a text of its own because the call is natural for an importer used to event mode. Step
    // Mode is already reached when initialization ends, so leaving this call out is the remedy.
    return fmu::unsupported<front_end>(p, "fmi3EnterStepMode",
                       "Step Mode follows fmi3ExitInitializationMode directly: this FMU has no event mode");
}

fmi3Status fmi3GetOutputDerivatives(fmi3Instance p, const fmi3ValueReference[], size_t, const fmi3Int32[],
                                    fmi3Float64[], size_t)
{
    return fmu::unsupported<front_end>(p, "fmi3GetOutputDerivatives", "not provided (maxOutputDerivativeOrder=\"0\")");
}

fmi3Status fmi3ActivateModelPartition(fmi3Instance p, fmi3ValueReference, fmi3Float64)
{
    return fmu::unsupported<front_end>(p, "fmi3ActivateModelPartition", CO_SIMULATION_ONLY);
}

// ---- the step ------------------------------------------------------------------------------------

fmi3Status fmi3DoStep(fmi3Instance p, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize,
                      fmi3Boolean, fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                      fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime)
{
    const char* function = "fmi3DoStep";
    instance* inst = fmu::enter<front_end>(p, function, modes(mode::stepping));
    // The order matters. A null instance has to end the chain first, since the later checks use
    // it. The four output pointers come next, and stepped comes last because it is the part that
    // advances the controller: with a null pointer found only afterwards, the step would have been
    // taken although the call reports an error.
    if (inst == nullptr || !fmu::pointer_usable<front_end>(inst, function, eventHandlingNeeded,
                                                           "eventHandlingNeeded") ||
        !fmu::pointer_usable<front_end>(inst, function, terminateSimulation, "terminateSimulation") ||
        !fmu::pointer_usable<front_end>(inst, function, earlyReturn, "earlyReturn") ||
        !fmu::pointer_usable<front_end>(inst, function, lastSuccessfulTime, "lastSuccessfulTime") ||
        !fmu::stepped<front_end>(inst, function, currentCommunicationPoint, communicationStepSize)) {
        // Reached with the outputs still unwritten, so lastSuccessfulTime keeps whatever the
        // caller had in it.
        return fmi3Error;
    }
    *eventHandlingNeeded = fmi3False;
    *terminateSimulation = fmi3False;
    *earlyReturn = fmi3False;
    *lastSuccessfulTime = inst->now.time;
    // The three flags are false in each successful step: there is no event mode, and the whole
    // step is done in one go. The time comes from the state after the step, not from adding the
    // two arguments here, so it is the time that the instance itself holds.
    return fmi3OK;
}

}  // extern "C"
