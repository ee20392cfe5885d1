// The checks every call of an FMI front end makes before it acts: that the
// handle is an instance of this FMU, that the call is allowed in the
// instance's state of the FMI state machine, that its arrays and pointers
// are usable. A failed check logs why, through the front end's logger, and
// the call returns the front end's error status.
//
// These templates, and those of common_calls.h and state_calls.h, take the
// front end as V, a struct that gives
//   status, instance     its status type and instance record (members tag
//                        and now, an fmu_state)
//   STATUSES             its statuses OK, warning and error
//   WORDS                its names in the messages (front_end_words)
//   MODE_NAMES           its names of the states of the FMI state machine
//   INSTANCE_TAG, STATE_TAG   the first word of each of its instances, the
//                        second of each of its saved states
//   log(instance, function, text, status)   a message to the importer
//   allocate(instance, size), release(instance, pointer)   zeroed memory
//                        for saved states, from where the front end takes it
//   STATES_FREED_BY_OWNER   whether a saved state may be freed only through
//                        the instance that allocated it (memory from each
//                        instance's importer callbacks)
// Both FMI versions' handles and FMU states are void pointers.
#pragma once

#include <cstddef>

#include "fmu/fmu_state.h"

namespace fmu {

template <typename Status>
struct status_set {
    Status ok;
    Status warning;
    Status error;
};

// The words of a front end's messages that its FMI version names its own way.
struct front_end_words {
    const char* not_allowed_in;    // before the state's name in a refusal
    const char* value_references;  // a getter's or setter's array of value references
    const char* values;            // and its array of values
    const char* float_type;        // the type of the FMU's variables
    const char* state_argument;    // the FMU state argument
    const char* size_function;     // the function giving a serialised state's size
};

// The names of the states a call is allowed in, listed.
constexpr std::size_t MODE_LIST_CAPACITY = 256;

template <typename V>
typename V::instance* as_instance(void* handle)
{
    auto* inst = static_cast<typename V::instance*>(handle);
    return inst != nullptr && inst->tag == V::INSTANCE_TAG ? inst : nullptr;
}

template <typename V>
typename V::status refuse(const typename V::instance* inst, const char* function, const char* text)
{
    V::log(*inst, function, text, V::STATUSES.error);
    return V::STATUSES.error;
}

template <typename V>
typename V::status refuse(const typename V::instance* inst, const char* function, const problem& why)
{
    return refuse<V>(inst, function, why.text);
}

// The instance behind handle if the call is allowed in its state; otherwise
// nullptr, after logging why (nothing can be logged without an instance).
template <typename V>
typename V::instance* enter(void* handle, const char* function, mode_set allowed)
{
    auto* inst = as_instance<V>(handle);
    if (inst == nullptr || (modes(inst->now.current) & allowed) != 0) {
        return inst;
    }
    char list[MODE_LIST_CAPACITY];
    describe_modes(allowed, V::MODE_NAMES, list, sizeof list);
    problem why;
    why.say("%s%s (allowed in: %s)", V::WORDS.not_allowed_in, mode_name(inst->now.current, V::MODE_NAMES), list);
    refuse<V>(inst, function, why);
    return nullptr;
}

// A function of a capability this FMU does not have.
template <typename V>
typename V::status unsupported(void* handle, const char* function, const char* reason)
{
    const auto* inst = as_instance<V>(handle);
    return inst == nullptr ? V::STATUSES.error : refuse<V>(inst, function, reason);
}

// Arrays the importer passes: a null pointer only with a count of 0.
template <typename V>
bool array_usable(const typename V::instance* inst, const char* function, const void* array, std::size_t count,
                  const char* what)
{
    if (array == nullptr && count > 0) {
        problem why;
        why.say("%s is a null pointer for %lu values", what, static_cast<unsigned long>(count));
        refuse<V>(inst, function, why);
        return false;
    }
    return true;
}

template <typename V>
bool pointer_usable(const typename V::instance* inst, const char* function, const void* pointer, const char* what)
{
    if (pointer == nullptr) {
        problem why;
        why.say("%s is a null pointer", what);
        refuse<V>(inst, function, why);
        return false;
    }
    return true;
}

}  // namespace fmu
