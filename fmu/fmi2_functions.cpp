// The FMI 2.0 co-simulation interface of the dq current block.
//
// The same instance model as the FMI 3.0 interface (fmi3_functions.cpp):
// every instance owns one fmu_state; each call checks the state of the FMI
// state machine and its arguments first, and a refused call logs why
// (category logStatusError), returns fmi2Error and changes nothing. Memory
// comes from the importer's allocateMemory and freeMemory, as FMI 2.0 asks.
// What both front ends do alike is in call_checks.h, common_calls.h and
// state_calls.h; this file gives them FMI 2.0's names (front_end below).
#include "fmu/fmi2.h"

#include <cstdio>
#include <cstring>

#include "fmu/call_checks.h"
#include "fmu/common_calls.h"
#include "fmu/fmu_state.h"
#include "fmu/state_calls.h"
#include "fmu/variables.h"

namespace {

// Exposes the block through FMI 2.0's C functions by passing the component handle, the function's
// name and the permitted states to shared templates, with front_end supplying statuses, wording,
// logging and memory. fmi2Instantiate builds an instance in importer memory and fmi2FreeInstance
// releases it. In between, the calls work on the instance's member now, whose mode goes from
// instantiated through initialization to stepping and then terminated; fmi2Reset reloads it from
// any of these. Refusals and warnings end in log_to, which calls the importer's logger.
constexpr int FMI_MAJOR_VERSION = 2;
// Counts the terminator, so a message holds at most 511 characters; snprintf cuts off the rest.
constexpr std::size_t MESSAGE_CAPACITY = 512;

using fmu::mode;
using fmu::modes;
// Leaves out instantiated: no variable can be read before fmi2EnterInitializationMode.
constexpr fmu::mode_set GET_MODES = modes(mode::initialization, mode::stepping, mode::terminated);
// Leaves out terminated, where values can still be read but not changed. Inputs can be set before
// initialization.
constexpr fmu::mode_set SET_MODES = modes(mode::instantiated, mode::initialization, mode::stepping);
// The fmi2Get...Status functions are about steps, so they are refused until initialization has
// ended.
constexpr fmu::mode_set STATUS_MODES = modes(mode::stepping, mode::terminated);

// Fixed at compile time. fmi2Instantiate accepts only a GUID equal to this text, which ties the
// binary to its modelDescription.xml.
constexpr fmu::token_text TOKEN = fmu::instantiation_token(FMI_MAJOR_VERSION);

constexpr const char* CO_SIMULATION_ONLY = "this FMU supports co-simulation only";

// Lives in memory from the importer's allocateMemory and is filled by assignment; no constructor
// or destructor runs. Members therefore have to stay plain data: a std::string here would be used
// without being constructed.
struct instance {
    // Holds INSTANCE_TAG while the instance is alive and is set to 0 just before the memory is
    // released.
    std::uint64_t tag;
    fmu::fmu_state now;
    // The instance's own copy, allocated separately and released by fmi2FreeInstance.
    char* name;
    // A copy of the importer's structure, so that structure need not outlive fmi2Instantiate. The
    // functions and the environment it points to must stay valid until the instance is freed.
    fmi2CallbackFunctions callbacks;
};

// The logger takes a printf format: every '%' of the text is doubled.
void log_to(fmi2CallbackLogger logger, fmi2ComponentEnvironment environment, const char* instance_name,
            const char* function, const char* text, fmi2Status status = fmi2Error)
{
    if (logger == nullptr) {
        return;
    }
    char message[MESSAGE_CAPACITY];
    std::snprintf(message, sizeof message, "%s: %s", function, text);
    // Twice the capacity covers the worst case: 511 percent signs become 1022 characters, and with
    // the terminator 1023 of the 1024 are used.
    char format[2 * MESSAGE_CAPACITY];
    std::size_t out = 0;
    for (const char* p = message; *p != '\0'; ++p) {
        // "50%" becomes "50%%", which the logger's printf prints as "50%" again. A single '%'
        // would make it read an argument that was not passed.
        if (*p == '%') {
            format[out++] = '%';
        }
        format[out++] = *p;
    }
    format[out] = '\0';
    // The name is an argument of its own and not part of the format, so it is passed without
    // doubling. The category follows the status: fmi2Error goes to the error category, any other
    // status to the warning category.
    logger(environment, instance_name, status, status == fmi2Error ? fmu::LOG_CATEGORY : fmu::WARNING_CATEGORY,
           format);
}

// This front end, as the shared calls (call_checks.h) see it: FMI 2.0's
// statuses and names, memory from the importer's allocateMemory and freeMemory.
struct front_end {
    using status = fmi2Status;
    using instance = ::instance;
    static constexpr fmu::status_set<status> STATUSES = {fmi2OK, fmi2Warning, fmi2Error};
    // The words are matched to the members of front_end_words by position. They appear in the
    // shared messages: "Real", for example, completes "this FMU has Real variables only".
    static constexpr fmu::front_end_words WORDS = {"not allowed in state ", "vr", "value", "Real", "FMUstate",
                                                   "fmi2SerializedFMUstateSize"};
    // Also positional, in the order of the state machine. What the shared code calls stepping has
    // the name stepComplete in FMI 2.0.
    static constexpr fmu::mode_names MODE_NAMES = {"instantiated", "initializationMode", "stepComplete",
                                                   "terminated"};
    // Differs from STATE_TAG, so an instance and a saved state can be told apart by their tags.
    static constexpr std::uint64_t INSTANCE_TAG = 0x64714649324e5354ULL;  // "dqFI2NST"
    static constexpr std::uint64_t STATE_TAG = 0x6471464932535441ULL;     // "dqFI2STA"

    static void log(const instance& inst, const char* function, const char* text, status s)
    {
        log_to(inst.callbacks.logger, inst.callbacks.componentEnvironment, inst.name, function, text, s);
    }
    // Asks for one object of size bytes from the importer that owns inst, so release must be given
    // an instance with the same callbacks.
    static void* allocate(const instance& inst, std::size_t size) { return inst.callbacks.allocateMemory(1, size); }
    static void release(const instance& inst, void* p) { inst.callbacks.freeMemory(p); }
    static constexpr bool STATES_FREED_BY_OWNER = true;  // each instance's memory is its importer's
};

// A status the FMU does not have: fmi2Discard, as the standard asks.
fmi2Status status_not_available(fmi2Component c, const char* function, const void* value)
{
    // The state and the pointer are checked although nothing will be written: a null value gives
    // fmi2Error, and only a well-formed question gives fmi2Discard.
    instance* inst = fmu::enter<front_end>(c, function, STATUS_MODES);
    if (inst == nullptr || !fmu::pointer_usable<front_end>(inst, function, value, "value")) {
        return fmi2Error;
    }
    return fmi2Discard;
}

// A status the FMU has when it has the kind asked for (has_kind): answer's
// value for the instance; otherwise fmi2Discard.
template <typename T, typename Answer>
fmi2Status status_of(fmi2Component c, const char* function, bool has_kind, T* value, Answer answer)
{
    // fmi2GetRealStatus asked for fmi2Terminated ends here: the same checks run, the result is
    // fmi2Discard and *value keeps its old content.
    if (!has_kind) {
        return status_not_available(c, function, value);
    }
    // answer runs only after both checks, so it can rely on a live instance and *value can be
    // written.
    instance* inst = fmu::enter<front_end>(c, function, STATUS_MODES);
    if (inst == nullptr || !fmu::pointer_usable<front_end>(inst, function, value, "value")) {
        return fmi2Error;
    }
    *value = answer(*inst);
    return fmi2OK;
}

}  // namespace

extern "C" {

// ---- common functions ---------------------------------------------------------------

const char* fmi2GetTypesPlatform(void)
{
    return DQ_FMI2_TYPES_PLATFORM;
}

const char* fmi2GetVersion(void)
{
    return DQ_FMI2_VERSION;
}

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, size_t nCategories, const fmi2String categories[])
{
    // The loggingOn argument is unnamed because it has no effect; the category names are still
    // checked.
    return fmu::set_debug_logging<front_end>(c, "fmi2SetDebugLogging", nCategories, categories);
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String,
                              const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean)
{
    if (functions == nullptr) {
        return nullptr;  // no logger to say why
    }
    // Gives the logger a string even when the null name is itself the reason for the refusal.
    const char* name = instanceName != nullptr ? instanceName : "";
    // No instance exists yet, so front_end::log cannot be used; failures go straight to the logger
    // in functions. Returning fail(...) logs the text and yields the null component in one step.
    const auto fail = [&](const char* text) -> fmi2Component {
        log_to(functions->logger, functions->componentEnvironment, name, "fmi2Instantiate", text);
        return nullptr;
    };
    if (instanceName == nullptr || instanceName[0] == '\0') {
        return fail("instanceName is a null pointer or empty");
    }
    // Checked before the first allocation. freeMemory is needed at this point too, because the
    // out-of-memory branch calls it.
    if (functions->allocateMemory == nullptr || functions->freeMemory == nullptr) {
        return fail("functions->allocateMemory and functions->freeMemory must be given");
    }
    if (fmuType != fmi2CoSimulation) {
        return fail(CO_SIMULATION_ONLY);
    }
    // The null test has to come first, since strcmp must not be given a null pointer. The
    // comparison is exact, including case and any braces.
    if (fmuGUID == nullptr || std::strcmp(fmuGUID, TOKEN.text) != 0) {
        fmu::problem why;
        why.say("fmuGUID %s is not this binary's %s (modelDescription.xml of another FMU?)",
                fmuGUID ? fmuGUID : "(null)", TOKEN.text);
        return fail(why.text);
    }
    // Both allocations are made before either is tested, so a single branch handles the failure of
    // one or both.
    instance* inst = static_cast<instance*>(functions->allocateMemory(1, sizeof(instance)));
    // One more than strlen for the terminator, which the memcpy below copies too: "ctl" takes 4
    // bytes.
    const std::size_t name_size = std::strlen(instanceName) + 1;
    char* name_copy = static_cast<char*>(functions->allocateMemory(name_size, 1));
    if (inst == nullptr || name_copy == nullptr) {
        // Releases whichever allocation succeeded; otherwise it would be lost, as the caller gets
        // only null.
        if (inst != nullptr) {
            functions->freeMemory(inst);
        }
        if (name_copy != nullptr) {
            functions->freeMemory(name_copy);
        }
        return fail("out of memory");
    }
    std::memcpy(name_copy, instanceName, name_size);
    // From here to load_state each member is assigned. A member added to instance needs its own
    // line, as nothing else here initializes it.
    inst->tag = front_end::INSTANCE_TAG;
    inst->name = name_copy;
    inst->callbacks = *functions;
    fmu::load_state(inst->now);
    return inst;
}

void fmi2FreeInstance(fmi2Component c)
{
    // Nothing is released when as_instance returns null.
    instance* inst = fmu::as_instance<front_end>(c);
    if (inst != nullptr) {
        // Copied out first, because the pointer is stored in the memory that the last call
        // releases.
        const fmi2CallbackFreeMemory release = inst->callbacks.freeMemory;
        inst->tag = 0;
        // The name goes before the instance, since inst->name cannot be read once inst is
        // released.
        release(inst->name);
        release(inst);
    }
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean, fmi2Real)
{
    // The instance stays instantiated: fmi2EnterInitializationMode moves it on.
    return fmu::start_at<front_end>(c, "fmi2SetupExperiment", startTime, mode::instantiated);
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c)
{
    // Accepted only from instantiated, so a second call without a reset is refused.
    // fmi2SetupExperiment is not required first: without it the time stays as load_state left it.
    return fmu::move_to<front_end>(c, "fmi2EnterInitializationMode", modes(mode::instantiated), mode::initialization);
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c)
{
    // Goes straight to stepping, so fmi2DoStep can follow at once.
    return fmu::move_to<front_end>(c, "fmi2ExitInitializationMode", modes(mode::initialization), mode::stepping);
}

fmi2Status fmi2Terminate(fmi2Component c)
{
    // Only a stepping instance can be terminated; during initialization the call is refused.
    return fmu::move_to<front_end>(c, "fmi2Terminate", modes(mode::stepping), mode::terminated);
}

fmi2Status fmi2Reset(fmi2Component c)
{
    // Reloads only the member now. The name and the callbacks stay, so the handle remains usable
    // and can be initialized again.
    return fmu::reset<front_end>(c, "fmi2Reset");
}

// ---- Real: the FMU's variables ------------------------------------------------------

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[])
{
    // nvr is passed twice because FMI 2.0 has no separate count of values; the shared check that
    // both counts agree then holds by itself.
    return fmu::get_floats<front_end>(c, "fmi2GetReal", GET_MODES, vr, nvr, value, nvr);
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[])
{
    return fmu::set_floats<front_end>(c, "fmi2SetReal", SET_MODES, vr, nvr, value, nvr);
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer[])
{
    // The value array is unnamed and not checked: with nvr 0 the call succeeds even if it is null,
    // and with any reference it is refused before a value would be written.
    return fmu::no_variables_of_type<front_end>(c, "fmi2GetInteger", GET_MODES, vr, nvr, "Integer");
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean[])
{
    return fmu::no_variables_of_type<front_end>(c, "fmi2GetBoolean", GET_MODES, vr, nvr, "Boolean");
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String[])
{
    return fmu::no_variables_of_type<front_end>(c, "fmi2GetString", GET_MODES, vr, nvr, "String");
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer[])
{
    // Uses SET_MODES, so even an empty request is refused once the instance is terminated,
    // although the matching getter would still accept it.
    return fmu::no_variables_of_type<front_end>(c, "fmi2SetInteger", SET_MODES, vr, nvr, "Integer");
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean[])
{
    return fmu::no_variables_of_type<front_end>(c, "fmi2SetBoolean", SET_MODES, vr, nvr, "Boolean");
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String[])
{
    return fmu::no_variables_of_type<front_end>(c, "fmi2SetString", SET_MODES, vr, nvr, "String");
}

// ---- FMU state --------------------------------------------------------------------------

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate)
{
    return fmu::get_state<front_end>(c, "fmi2GetFMUstate", FMUstate);
}

fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate)
{
    return fmu::set_state<front_end>(c, "fmi2SetFMUstate", FMUstate);
}

fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate)
{
    return fmu::free_state<front_end>(c, "fmi2FreeFMUstate", FMUstate);
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t* size)
{
    return fmu::serialized_size<front_end>(c, "fmi2SerializedFMUstateSize", FMUstate, size);
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size)
{
    // The shared code works on unsigned char, so a byte such as 0xFF reads as 255 and not as -1
    // where char is signed. The cast changes only the view, not the buffer.
    return fmu::serialize_state<front_end>(c, "fmi2SerializeFMUstate", FMUstate,
                                   reinterpret_cast<unsigned char*>(serializedState), size);
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                   fmi2FMUstate* FMUstate)
{
    // FMUstate comes last here but before the buffer in fmi2SerializeFMUstate. Both shared
    // templates keep FMI's argument order.
    return fmu::deserialize_state<front_end>(c, "fmi2DeSerializeFMUstate",
                                     reinterpret_cast<const unsigned char*>(serializedState), size, FMUstate);
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference[], size_t,
                                        const fmi2ValueReference[], size_t, const fmi2Real[], fmi2Real[])
{
    // The attribute quoted in the message is the one in modelDescription.xml; the two have to
    // change together.
    return fmu::unsupported<front_end>(c, "fmi2GetDirectionalDerivative",
                       "not provided (providesDirectionalDerivative=\"false\")");
}

// ---- co-simulation -------------------------------------------------------------------------

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2Integer[],
                                       const fmi2Real[])
{
    return fmu::unsupported<front_end>(c, "fmi2SetRealInputDerivatives",
                       "the FMU does not interpolate inputs (canInterpolateInputs=\"false\")");
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2Integer[],
                                        fmi2Real[])
{
    return fmu::unsupported<front_end>(c, "fmi2GetRealOutputDerivatives",
                                       "not provided (maxOutputDerivativeOrder=\"0\")");
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean)
{
    const char* function = "fmi2DoStep";
    instance* inst = fmu::enter<front_end>(c, function, modes(mode::stepping));
    // The order matters: stepped uses inst without testing it, and || skips it when enter has
    // refused the call. A successful step leaves the mode at stepping, so the next one can follow.
    if (inst == nullptr || !fmu::stepped<front_end>(inst, function, currentCommunicationPoint, communicationStepSize)) {
        return fmi2Error;
    }
    return fmi2OK;
}

fmi2Status fmi2CancelStep(fmi2Component c)
{
    return fmu::unsupported<front_end>(c, "fmi2CancelStep",
                       "fmi2DoStep always completes: there is no step in progress to cancel");
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind, fmi2Status* value)
{
    // The kind is unnamed because it makes no difference: no status of this type is available.
    return status_not_available(c, "fmi2GetStatus", value);  // fmi2DoStep never returns fmi2Pending
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value)
{
    // The time is the start time before the first step and the end of the last step after it: a
    // step from 2 over 0.5 makes it 2.5. A refused step leaves it unchanged.
    return status_of(c, "fmi2GetRealStatus", s == fmi2LastSuccessfulTime, value,
                     [](const instance& inst) { return inst.now.time; });
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind, fmi2Integer* value)
{
    return status_not_available(c, "fmi2GetIntegerStatus", value);
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value)
{
    // The FMU never asks to end the simulation.
    return status_of(c, "fmi2GetBooleanStatus", s == fmi2Terminated, value,
                     [](const instance&) -> fmi2Boolean { return fmi2False; });
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind, fmi2String* value)
{
    return status_not_available(c, "fmi2GetStringStatus", value);  // nothing is ever pending
}

}  // extern "C"
