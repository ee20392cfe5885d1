// The calls both FMI front ends answer in the same way (V as in
// call_checks.h): the debug log categories, the moves through the FMI state
// machine, the Float64 (FMI 2.0: Real) variables, the getters and setters of
// the types this FMU has no variables of, and the step.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "fmu/call_checks.h"
#include "fmu/fmu_state.h"
#include "fmu/variables.h"

namespace fmu {

template <typename V>
typename V::status set_debug_logging(void* handle, const char* function, std::size_t n,
                                     const char* const categories[])
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr || !array_usable<V>(inst, function, categories, n, "categories")) {
        return V::STATUSES.error;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (categories[i] == nullptr ||
            (std::strcmp(categories[i], LOG_CATEGORY) != 0 && std::strcmp(categories[i], WARNING_CATEGORY) != 0)) {
            problem why;
            why.say("unknown log category \"%s\" (this FMU has %s and %s)", categories[i] ? categories[i] : "(null)",
                    LOG_CATEGORY, WARNING_CATEGORY);
            return refuse<V>(inst, function, why);
        }
    }
    return V::STATUSES.ok;  // both categories are logged whatever loggingOn says
}

// From Instantiated, with the time at start_time, into next.
template <typename V>
typename V::status start_at(void* handle, const char* function, double start_time, mode next)
{
    auto* inst = enter<V>(handle, function, modes(mode::instantiated));
    if (inst == nullptr) {
        return V::STATUSES.error;
    }
    if (!std::isfinite(start_time)) {
        problem why;
        why.say("startTime %g is not a finite time", start_time);
        return refuse<V>(inst, function, why);
    }
    inst->now.time = start_time;
    inst->now.current = next;
    return V::STATUSES.ok;
}

// From one of the allowed states into next.
template <typename V>
typename V::status move_to(void* handle, const char* function, mode_set allowed, mode next)
{
    auto* inst = enter<V>(handle, function, allowed);
    if (inst == nullptr) {
        return V::STATUSES.error;
    }
    inst->now.current = next;
    return V::STATUSES.ok;
}

// Back to the state at load, from any state.
template <typename V>
typename V::status reset(void* handle, const char* function)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr) {
        return V::STATUSES.error;
    }
    load_state(inst->now);
    return V::STATUSES.ok;
}

// The arrays of a getter or setter of n variables: usable, and n_values
// values for them (FMI 2.0 passes n).
template <typename V>
bool arrays_usable(const typename V::instance* inst, const char* function, const void* vrs, std::size_t n,
                   const void* values, std::size_t n_values)
{
    if (!array_usable<V>(inst, function, vrs, n, V::WORDS.value_references) ||
        !array_usable<V>(inst, function, values, n_values, V::WORDS.values)) {
        return false;
    }
    if (n_values != n) {
        problem why;
        why.say("nValues is %lu, but the %lu value references name %lu scalar values",
                static_cast<unsigned long>(n_values), static_cast<unsigned long>(n), static_cast<unsigned long>(n));
        refuse<V>(inst, function, why);
        return false;
    }
    return true;
}

template <typename V, typename Reference>
typename V::status get_floats(void* handle, const char* function, mode_set allowed, const Reference vrs[],
                              std::size_t n, double values[], std::size_t n_values)
{
    auto* inst = enter<V>(handle, function, allowed);
    if (inst == nullptr || !arrays_usable<V>(inst, function, vrs, n, values, n_values)) {
        return V::STATUSES.error;
    }
    problem why;
    for (std::size_t i = 0; i < n; ++i) {
        if (!read_variable(inst->now, vrs[i], values[i], why)) {
            return refuse<V>(inst, function, why);
        }
    }
    return V::STATUSES.ok;
}

// Sets n inputs, or none when any of the value references names no input.
template <typename V, typename Reference>
typename V::status set_floats(void* handle, const char* function, mode_set allowed, const Reference vrs[],
                              std::size_t n, const double values[], std::size_t n_values)
{
    auto* inst = enter<V>(handle, function, allowed);
    if (inst == nullptr || !arrays_usable<V>(inst, function, vrs, n, values, n_values)) {
        return V::STATUSES.error;
    }
    problem why;
    for (std::size_t i = 0; i < n; ++i) {
        if (!settable(vrs[i], why)) {
            return refuse<V>(inst, function, why);  // nothing set yet
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        set_input(inst->now, vrs[i], values[i]);
    }
    return V::STATUSES.ok;
}

// Getters and setters of a type this FMU has no variable of: nothing to do
// for no value references, a refusal for any.
template <typename V, typename Reference>
typename V::status no_variables_of_type(void* handle, const char* function, mode_set allowed, const Reference vrs[],
                                        std::size_t n, const char* type)
{
    auto* inst = enter<V>(handle, function, allowed);
    if (inst == nullptr || !array_usable<V>(inst, function, vrs, n, V::WORDS.value_references)) {
        return V::STATUSES.error;
    }
    if (n == 0) {
        return V::STATUSES.ok;
    }
    problem why;
    why.say("value reference %lu names no %s variable: this FMU has %s variables only",
            static_cast<unsigned long>(vrs[0]), type, V::WORDS.float_type);
    return refuse<V>(inst, function, why);
}

// One step from t over h of an instance in Step Mode; false (logged) for a
// step the FMU does not run.
template <typename V>
bool stepped(typename V::instance* inst, const char* function, double t, double h)
{
    problem why;
    if (!step_acceptable(t, h, why)) {
        refuse<V>(inst, function, why);
        return false;
    }
    step(inst->now, t, h);
    return true;
}

}  // namespace fmu
