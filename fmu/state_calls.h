// The FMU state functions of both FMI front ends (V as in call_checks.h): a
// copy of an instance's state to get, set, free, serialise and read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fmu/call_checks.h"
#include "fmu/fmu_state.h"

namespace fmu {

// A copy of an instance's state. Its first word is its own address, so that
// a state passed where the address of one belongs is recognised (see
// free_state); owner is the instance whose memory it is.
struct saved_state {
    saved_state* self;
    std::uint64_t tag;
    const void* owner;
    fmu_state state;
};

template <typename V>
saved_state* as_saved_state(void* p)
{
    saved_state* s = static_cast<saved_state*>(p);
    return s != nullptr && s->self == s && s->tag == V::STATE_TAG ? s : nullptr;
}

// "FMUState is not a state of this FMU", after prefix ("*" for what the
// argument points at).
template <typename V>
typename V::status not_a_state(const typename V::instance* inst, const char* function, const char* prefix)
{
    problem why;
    why.say("%s%s is not a state of this FMU", prefix, V::WORDS.state_argument);
    return refuse<V>(inst, function, why);
}

// The state object to fill: current itself when it is one of this FMU's,
// a new one when it is NULL; nullptr (logged) otherwise.
template <typename V>
saved_state* state_to_fill(const typename V::instance* inst, const char* function, void* current)
{
    if (current != nullptr) {
        saved_state* s = as_saved_state<V>(current);
        if (s == nullptr) {
            problem why;
            why.say("*%s is neither NULL nor a state of this FMU", V::WORDS.state_argument);
            refuse<V>(inst, function, why);
        }
        return s;
    }
    saved_state* s = static_cast<saved_state*>(V::allocate(*inst, sizeof(saved_state)));
    if (s == nullptr) {
        refuse<V>(inst, function, "out of memory");
        return nullptr;
    }
    s->self = s;
    s->tag = V::STATE_TAG;
    s->owner = inst;
    return s;
}

template <typename V>
void release_state(const typename V::instance* inst, saved_state* s)
{
    s->self = nullptr;
    V::release(*inst, s);
}

// Whether inst may free s: any instance when memory is the FMU's own, only
// the one whose memory s is when it comes from each instance's importer
// (V::STATES_FREED_BY_OWNER); logged when not.
template <typename V>
bool may_free(const typename V::instance* inst, const char* function, const saved_state* s)
{
    if (!V::STATES_FREED_BY_OWNER || s->owner == inst) {
        return true;
    }
    problem why;
    why.say("%s was made by another instance, from that instance's memory: free it through that instance",
            V::WORDS.state_argument);
    refuse<V>(inst, function, why);
    return false;
}

template <typename V>
typename V::status get_state(void* handle, const char* function, void** state)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr || !pointer_usable<V>(inst, function, state, V::WORDS.state_argument)) {
        return V::STATUSES.error;
    }
    saved_state* s = state_to_fill<V>(inst, function, *state);
    if (s == nullptr) {
        return V::STATUSES.error;
    }
    s->state = inst->now;
    *state = s;
    return V::STATUSES.ok;
}

template <typename V>
typename V::status set_state(void* handle, const char* function, void* state)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr) {
        return V::STATUSES.error;
    }
    const saved_state* s = as_saved_state<V>(state);
    if (s == nullptr) {
        return not_a_state<V>(inst, function, "");
    }
    inst->now = s->state;
    return V::STATUSES.ok;
}

template <typename V>
typename V::status free_state(void* handle, const char* function, void** state)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr) {
        return V::STATUSES.error;
    }
    if (state == nullptr || *state == nullptr) {
        return V::STATUSES.ok;  // nothing to free
    }
    if (*state == static_cast<void*>(state)) {
        // The state itself instead of its address (fmusim 0.0.38 passes it
        // so): freed all the same, the caller's pointer cannot be cleared.
        saved_state* direct = as_saved_state<V>(static_cast<void*>(state));
        if (direct != nullptr) {
            if (!may_free<V>(inst, function, direct)) {
                return V::STATUSES.error;
            }
            problem why;
            why.say("%s is a state, not the address of one; freed it, but the caller's pointer still holds it",
                    V::WORDS.state_argument);
            V::log(*inst, function, why.text, V::STATUSES.warning);
            release_state<V>(inst, direct);
            return V::STATUSES.ok;
        }
    }
    saved_state* s = as_saved_state<V>(*state);
    if (s == nullptr) {
        return not_a_state<V>(inst, function, "*");
    }
    if (!may_free<V>(inst, function, s)) {
        return V::STATUSES.error;
    }
    release_state<V>(inst, s);
    *state = nullptr;
    return V::STATUSES.ok;
}

template <typename V>
typename V::status serialized_size(void* handle, const char* function, void* state, std::size_t* size)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr || !pointer_usable<V>(inst, function, size, "size")) {
        return V::STATUSES.error;
    }
    if (as_saved_state<V>(state) == nullptr) {
        return not_a_state<V>(inst, function, "");
    }
    *size = SERIALIZED_SIZE;
    return V::STATUSES.ok;
}

template <typename V>
typename V::status serialize_state(void* handle, const char* function, void* state, unsigned char* bytes,
                                   std::size_t size)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr || !pointer_usable<V>(inst, function, bytes, "serializedState")) {
        return V::STATUSES.error;
    }
    const saved_state* s = as_saved_state<V>(state);
    if (s == nullptr) {
        return not_a_state<V>(inst, function, "");
    }
    if (size != SERIALIZED_SIZE) {
        problem why;
        why.say("size is %lu, but a serialized state has %lu bytes (%s)", static_cast<unsigned long>(size),
                static_cast<unsigned long>(SERIALIZED_SIZE), V::WORDS.size_function);
        return refuse<V>(inst, function, why);
    }
    serialize(s->state, bytes);
    return V::STATUSES.ok;
}

template <typename V>
typename V::status deserialize_state(void* handle, const char* function, const unsigned char* bytes,
                                     std::size_t size, void** state)
{
    auto* inst = enter<V>(handle, function, EVERY_MODE);
    if (inst == nullptr || !pointer_usable<V>(inst, function, bytes, "serializedState") ||
        !pointer_usable<V>(inst, function, state, V::WORDS.state_argument)) {
        return V::STATUSES.error;
    }
    fmu_state read{};
    problem why;
    if (!deserialize(bytes, size, read, why)) {
        return refuse<V>(inst, function, why);
    }
    saved_state* s = state_to_fill<V>(inst, function, *state);
    if (s == nullptr) {
        return V::STATUSES.error;
    }
    s->state = read;
    *state = s;
    return V::STATUSES.ok;
}

}  // namespace fmu
