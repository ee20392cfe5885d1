// The FMI 2.0 co-simulation interface of the dq current block.
//
// The same instance model as the FMI 3.0 interface (fmi3_functions.cpp):
// every instance owns one fmu_state; each call checks the state of the FMI
// state machine and its arguments first, and a refused call logs why
// (category logStatusError), returns fmi2Error and changes nothing. Memory
// comes from the importer's allocateMemory and freeMemory, as FMI 2.0 asks.
#include "fmu/fmi2.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fmu/fmu_state.h"
#include "fmu/variables.h"

namespace {

constexpr std::uint64_t INSTANCE_TAG = 0x64714649324e5354ULL;  // "dqFI2NST"
constexpr std::uint64_t STATE_TAG = 0x6471464932535441ULL;     // "dqFI2STA"
constexpr int FMI_MAJOR_VERSION = 2;
constexpr std::size_t MESSAGE_CAPACITY = 512;

constexpr fmu::mode_names MODE_NAMES = {"instantiated", "initializationMode", "stepComplete", "terminated"};

using fmu::mode;
using fmu::modes;
constexpr fmu::mode_set GET_MODES = modes(mode::initialization, mode::stepping, mode::terminated);
constexpr fmu::mode_set SET_MODES = modes(mode::instantiated, mode::initialization, mode::stepping);
constexpr fmu::mode_set STATUS_MODES = modes(mode::stepping, mode::terminated);

constexpr fmu::token_text TOKEN = fmu::instantiation_token(FMI_MAJOR_VERSION);

constexpr const char* CO_SIMULATION_ONLY = "this FMU supports co-simulation only";

struct instance {
    std::uint64_t tag;
    fmu::fmu_state now;
    char* name;
    fmi2CallbackFunctions callbacks;
};

// A copy of an instance's state. Its first word is its own address, so that
// a state passed where the address of one belongs is recognised (see
// fmi2FreeFMUstate).
struct saved_state {
    saved_state* self;
    std::uint64_t tag;
    fmu::fmu_state state;
};

instance* as_instance(fmi2Component c)
{
    instance* inst = static_cast<instance*>(c);
    return inst != nullptr && inst->tag == INSTANCE_TAG ? inst : nullptr;
}

saved_state* as_saved_state(fmi2FMUstate p)
{
    saved_state* s = static_cast<saved_state*>(p);
    return s != nullptr && s->self == s && s->tag == STATE_TAG ? s : nullptr;
}

// The logger takes a printf format: every '%' of the text is doubled.
void log_to(fmi2CallbackLogger logger, fmi2ComponentEnvironment environment, const char* instance_name,
            const char* function, const char* text, fmi2Status status = fmi2Error)
{
    if (logger == nullptr) {
        return;
    }
    char message[MESSAGE_CAPACITY];
    std::snprintf(message, sizeof message, "%s: %s", function, text);
    char format[2 * MESSAGE_CAPACITY];
    std::size_t out = 0;
    for (const char* p = message; *p != '\0'; ++p) {
        if (*p == '%') {
            format[out++] = '%';
        }
        format[out++] = *p;
    }
    format[out] = '\0';
    logger(environment, instance_name, status, status == fmi2Error ? fmu::LOG_CATEGORY : fmu::WARNING_CATEGORY,
           format);
}

fmi2Status refuse(const instance* inst, const char* function, const char* text)
{
    log_to(inst->callbacks.logger, inst->callbacks.componentEnvironment, inst->name, function, text);
    return fmi2Error;
}

fmi2Status refuse(const instance* inst, const char* function, const fmu::problem& why)
{
    return refuse(inst, function, why.text);
}

// The instance behind c if the call is allowed in its state; otherwise
// nullptr, after logging why (nothing can be logged without an instance).
instance* enter(fmi2Component c, const char* function, fmu::mode_set allowed)
{
    instance* inst = as_instance(c);
    if (inst == nullptr || (modes(inst->now.current) & allowed) != 0) {
        return inst;
    }
    char list[MESSAGE_CAPACITY / 2];
    fmu::describe_modes(allowed, MODE_NAMES, list, sizeof list);
    fmu::problem why;
    why.say("not allowed in state %s (allowed in: %s)", fmu::mode_name(inst->now.current, MODE_NAMES), list);
    refuse(inst, function, why);
    return nullptr;
}

fmi2Status unsupported(fmi2Component c, const char* function, const char* reason)
{
    const instance* inst = as_instance(c);
    return inst == nullptr ? fmi2Error : refuse(inst, function, reason);
}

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

// Getters and setters of a type this FMU has no variable of.
fmi2Status no_variables_of_type(fmi2Component c, const char* function, fmu::mode_set allowed,
                                const fmi2ValueReference vr[], std::size_t nvr, const char* type)
{
    instance* inst = enter(c, function, allowed);
    if (inst == nullptr || !array_usable(inst, function, vr, nvr, "vr")) {
        return fmi2Error;
    }
    if (nvr == 0) {
        return fmi2OK;
    }
    fmu::problem why;
    why.say("value reference %u names no %s variable: this FMU has Real variables only", vr[0], type);
    return refuse(inst, function, why);
}

// The state object to fill: current itself when it is one of this FMU's,
// a new one when it is NULL; nullptr (logged) otherwise.
saved_state* state_to_fill(const instance* inst, const char* function, fmi2FMUstate current)
{
    if (current != nullptr) {
        saved_state* s = as_saved_state(current);
        if (s == nullptr) {
            refuse(inst, function, "*FMUstate is neither NULL nor a state of this FMU");
        }
        return s;
    }
    saved_state* s = static_cast<saved_state*>(inst->callbacks.allocateMemory(1, sizeof(saved_state)));
    if (s == nullptr) {
        refuse(inst, function, "out of memory");
        return nullptr;
    }
    s->self = s;
    s->tag = STATE_TAG;
    return s;
}

// A status the FMU does not have: fmi2Discard, as the standard asks.
fmi2Status status_not_available(fmi2Component c, const char* function, const void* value)
{
    instance* inst = enter(c, function, STATUS_MODES);
    if (inst == nullptr || !pointer_usable(inst, function, value, "value")) {
        return fmi2Error;
    }
    return fmi2Discard;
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
    const char* function = "fmi2SetDebugLogging";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr || !array_usable(inst, function, categories, nCategories, "categories")) {
        return fmi2Error;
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
    return fmi2OK;  // both categories are logged whatever loggingOn says
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, fmi2String,
                              const fmi2CallbackFunctions* functions, fmi2Boolean, fmi2Boolean)
{
    if (functions == nullptr) {
        return nullptr;  // no logger to say why
    }
    const char* name = instanceName != nullptr ? instanceName : "";
    const auto fail = [&](const char* text) -> fmi2Component {
        log_to(functions->logger, functions->componentEnvironment, name, "fmi2Instantiate", text);
        return nullptr;
    };
    if (instanceName == nullptr || instanceName[0] == '\0') {
        return fail("instanceName is a null pointer or empty");
    }
    if (functions->allocateMemory == nullptr || functions->freeMemory == nullptr) {
        return fail("functions->allocateMemory and functions->freeMemory must be given");
    }
    if (fmuType != fmi2CoSimulation) {
        return fail(CO_SIMULATION_ONLY);
    }
    if (fmuGUID == nullptr || std::strcmp(fmuGUID, TOKEN.text) != 0) {
        fmu::problem why;
        why.say("fmuGUID %s is not this binary's %s (modelDescription.xml of another FMU?)",
                fmuGUID ? fmuGUID : "(null)", TOKEN.text);
        return fail(why.text);
    }
    instance* inst = static_cast<instance*>(functions->allocateMemory(1, sizeof(instance)));
    const std::size_t name_size = std::strlen(instanceName) + 1;
    char* name_copy = static_cast<char*>(functions->allocateMemory(name_size, 1));
    if (inst == nullptr || name_copy == nullptr) {
        if (inst != nullptr) {
            functions->freeMemory(inst);
        }
        if (name_copy != nullptr) {
            functions->freeMemory(name_copy);
        }
        return fail("out of memory");
    }
    std::memcpy(name_copy, instanceName, name_size);
    inst->tag = INSTANCE_TAG;
    inst->name = name_copy;
    inst->callbacks = *functions;
    fmu::load_state(inst->now);
    return inst;
}

void fmi2FreeInstance(fmi2Component c)
{
    instance* inst = as_instance(c);
    if (inst != nullptr) {
        const fmi2CallbackFreeMemory release = inst->callbacks.freeMemory;
        inst->tag = 0;
        release(inst->name);
        release(inst);
    }
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real, fmi2Real startTime, fmi2Boolean, fmi2Real)
{
    const char* function = "fmi2SetupExperiment";
    instance* inst = enter(c, function, modes(mode::instantiated));
    if (inst == nullptr) {
        return fmi2Error;
    }
    if (!std::isfinite(startTime)) {
        fmu::problem why;
        why.say("startTime %g is not a finite time", startTime);
        return refuse(inst, function, why);
    }
    inst->now.time = startTime;
    return fmi2OK;
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c)
{
    instance* inst = enter(c, "fmi2EnterInitializationMode", modes(mode::instantiated));
    if (inst == nullptr) {
        return fmi2Error;
    }
    inst->now.current = mode::initialization;
    return fmi2OK;
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c)
{
    instance* inst = enter(c, "fmi2ExitInitializationMode", modes(mode::initialization));
    if (inst == nullptr) {
        return fmi2Error;
    }
    inst->now.current = mode::stepping;
    return fmi2OK;
}

fmi2Status fmi2Terminate(fmi2Component c)
{
    instance* inst = enter(c, "fmi2Terminate", modes(mode::stepping));
    if (inst == nullptr) {
        return fmi2Error;
    }
    inst->now.current = mode::terminated;
    return fmi2OK;
}

fmi2Status fmi2Reset(fmi2Component c)
{
    instance* inst = enter(c, "fmi2Reset", fmu::EVERY_MODE);
    if (inst == nullptr) {
        return fmi2Error;
    }
    fmu::load_state(inst->now);
    return fmi2OK;
}

// ---- Real: the FMU's variables ------------------------------------------------------

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[])
{
    const char* function = "fmi2GetReal";
    instance* inst = enter(c, function, GET_MODES);
    if (inst == nullptr || !array_usable(inst, function, vr, nvr, "vr") ||
        !array_usable(inst, function, value, nvr, "value")) {
        return fmi2Error;
    }
    fmu::problem why;
    for (std::size_t i = 0; i < nvr; ++i) {
        if (!fmu::read_variable(inst->now, vr[i], value[i], why)) {
            return refuse(inst, function, why);
        }
    }
    return fmi2OK;
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[])
{
    const char* function = "fmi2SetReal";
    instance* inst = enter(c, function, SET_MODES);
    if (inst == nullptr || !array_usable(inst, function, vr, nvr, "vr") ||
        !array_usable(inst, function, value, nvr, "value")) {
        return fmi2Error;
    }
    fmu::problem why;
    for (std::size_t i = 0; i < nvr; ++i) {
        if (!fmu::settable(vr[i], why)) {
            return refuse(inst, function, why);  // nothing set yet
        }
    }
    for (std::size_t i = 0; i < nvr; ++i) {
        fmu::set_input(inst->now, vr[i], value[i]);
    }
    return fmi2OK;
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer[])
{
    return no_variables_of_type(c, "fmi2GetInteger", GET_MODES, vr, nvr, "Integer");
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean[])
{
    return no_variables_of_type(c, "fmi2GetBoolean", GET_MODES, vr, nvr, "Boolean");
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String[])
{
    return no_variables_of_type(c, "fmi2GetString", GET_MODES, vr, nvr, "String");
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer[])
{
    return no_variables_of_type(c, "fmi2SetInteger", SET_MODES, vr, nvr, "Integer");
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean[])
{
    return no_variables_of_type(c, "fmi2SetBoolean", SET_MODES, vr, nvr, "Boolean");
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String[])
{
    return no_variables_of_type(c, "fmi2SetString", SET_MODES, vr, nvr, "String");
}

// ---- FMU state --------------------------------------------------------------------------

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate)
{
    const char* function = "fmi2GetFMUstate";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, FMUstate, "FMUstate")) {
        return fmi2Error;
    }
    saved_state* s = state_to_fill(inst, function, *FMUstate);
    if (s == nullptr) {
        return fmi2Error;
    }
    s->state = inst->now;
    *FMUstate = s;
    return fmi2OK;
}

fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate)
{
    const char* function = "fmi2SetFMUstate";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr) {
        return fmi2Error;
    }
    const saved_state* s = as_saved_state(FMUstate);
    if (s == nullptr) {
        return refuse(inst, function, "FMUstate is not a state of this FMU");
    }
    inst->now = s->state;
    return fmi2OK;
}

fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate)
{
    const char* function = "fmi2FreeFMUstate";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr) {
        return fmi2Error;
    }
    if (FMUstate == nullptr || *FMUstate == nullptr) {
        return fmi2OK;  // nothing to free
    }
    if (*FMUstate == static_cast<void*>(FMUstate)) {
        // The state itself instead of its address (fmusim 0.0.38 passes it
        // so): freed all the same, the caller's pointer cannot be cleared.
        saved_state* direct = as_saved_state(static_cast<void*>(FMUstate));
        if (direct != nullptr) {
            log_to(inst->callbacks.logger, inst->callbacks.componentEnvironment, inst->name, function,
                   "FMUstate is a state, not the address of one; freed it, but the caller's pointer still holds it",
                   fmi2Warning);
            direct->self = nullptr;
            inst->callbacks.freeMemory(direct);
            return fmi2OK;
        }
    }
    saved_state* s = as_saved_state(*FMUstate);
    if (s == nullptr) {
        return refuse(inst, function, "*FMUstate is not a state of this FMU");
    }
    s->self = nullptr;
    inst->callbacks.freeMemory(s);
    *FMUstate = nullptr;
    return fmi2OK;
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t* size)
{
    const char* function = "fmi2SerializedFMUstateSize";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, size, "size")) {
        return fmi2Error;
    }
    if (as_saved_state(FMUstate) == nullptr) {
        return refuse(inst, function, "FMUstate is not a state of this FMU");
    }
    *size = fmu::SERIALIZED_SIZE;
    return fmi2OK;
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size)
{
    const char* function = "fmi2SerializeFMUstate";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, serializedState, "serializedState")) {
        return fmi2Error;
    }
    const saved_state* s = as_saved_state(FMUstate);
    if (s == nullptr) {
        return refuse(inst, function, "FMUstate is not a state of this FMU");
    }
    if (size != fmu::SERIALIZED_SIZE) {
        fmu::problem why;
        why.say("size is %lu, but a serialized state has %lu bytes (fmi2SerializedFMUstateSize)",
                static_cast<unsigned long>(size), static_cast<unsigned long>(fmu::SERIALIZED_SIZE));
        return refuse(inst, function, why);
    }
    fmu::serialize(s->state, reinterpret_cast<unsigned char*>(serializedState));
    return fmi2OK;
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size,
                                   fmi2FMUstate* FMUstate)
{
    const char* function = "fmi2DeSerializeFMUstate";
    instance* inst = enter(c, function, fmu::EVERY_MODE);
    if (inst == nullptr || !pointer_usable(inst, function, serializedState, "serializedState") ||
        !pointer_usable(inst, function, FMUstate, "FMUstate")) {
        return fmi2Error;
    }
    fmu::fmu_state read{};
    fmu::problem why;
    if (!fmu::deserialize(reinterpret_cast<const unsigned char*>(serializedState), size, read, why)) {
        return refuse(inst, function, why);
    }
    saved_state* s = state_to_fill(inst, function, *FMUstate);
    if (s == nullptr) {
        return fmi2Error;
    }
    s->state = read;
    *FMUstate = s;
    return fmi2OK;
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference[], size_t,
                                        const fmi2ValueReference[], size_t, const fmi2Real[], fmi2Real[])
{
    return unsupported(c, "fmi2GetDirectionalDerivative",
                       "not provided (providesDirectionalDerivative=\"false\")");
}

// ---- co-simulation -------------------------------------------------------------------------

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2Integer[],
                                       const fmi2Real[])
{
    return unsupported(c, "fmi2SetRealInputDerivatives",
                       "the FMU does not interpolate inputs (canInterpolateInputs=\"false\")");
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference[], size_t, const fmi2Integer[],
                                        fmi2Real[])
{
    return unsupported(c, "fmi2GetRealOutputDerivatives", "not provided (maxOutputDerivativeOrder=\"0\")");
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean)
{
    const char* function = "fmi2DoStep";
    instance* inst = enter(c, function, modes(mode::stepping));
    if (inst == nullptr) {
        return fmi2Error;
    }
    fmu::problem why;
    if (!fmu::step_acceptable(currentCommunicationPoint, communicationStepSize, why)) {
        return refuse(inst, function, why);
    }
    fmu::step(inst->now, currentCommunicationPoint, communicationStepSize);
    return fmi2OK;
}

fmi2Status fmi2CancelStep(fmi2Component c)
{
    return unsupported(c, "fmi2CancelStep",
                       "fmi2DoStep always completes: there is no step in progress to cancel");
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind, fmi2Status* value)
{
    return status_not_available(c, "fmi2GetStatus", value);  // fmi2DoStep never returns fmi2Pending
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value)
{
    const char* function = "fmi2GetRealStatus";
    if (s != fmi2LastSuccessfulTime) {
        return status_not_available(c, function, value);
    }
    instance* inst = enter(c, function, STATUS_MODES);
    if (inst == nullptr || !pointer_usable(inst, function, value, "value")) {
        return fmi2Error;
    }
    *value = inst->now.time;
    return fmi2OK;
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind, fmi2Integer* value)
{
    return status_not_available(c, "fmi2GetIntegerStatus", value);
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value)
{
    const char* function = "fmi2GetBooleanStatus";
    if (s != fmi2Terminated) {
        return status_not_available(c, function, value);
    }
    instance* inst = enter(c, function, STATUS_MODES);
    if (inst == nullptr || !pointer_usable(inst, function, value, "value")) {
        return fmi2Error;
    }
    *value = fmi2False;  // the FMU never asks to end the simulation
    return fmi2OK;
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind, fmi2String* value)
{
    return status_not_available(c, "fmi2GetStringStatus", value);  // nothing is ever pending
}

}  // extern "C"
