/*
 * Keeps one controller instance as plain data and carries out what an importer asks of it: load,
 * read, set, step, save and restore. Set inputs rest in the state until step hands them to the
 * block with the controller record; the outputs and time it leaves are what read_variable then
 * returns. Checks stand apart from actions: settable must pass before set_input and
 * step_acceptable before step, since neither action checks its arguments. A refusal returns false
 * and leaves its reason in a problem. The mode is stored, serialised and named here, but no
 * function tests whether it permits a call.
 */
#include "fmu/fmu_state.h"

#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "block/controller_step.h"
#include "block/fp_environment.h"
#include "fmu/variables.h"

namespace fmu {

static_assert(std::is_trivially_copyable<block::controller_record>::value, "the record is plain data");

namespace {

// The block's fields of the record, in the serialised form's order.
using record_field = double block::controller_record::*;
// Both serialize and deserialize walk this table, so its order is the byte layout. Swapping two
// entries keeps the size and still compiles, but a state saved earlier would then load id_ref into
// iq_ref; such a change needs a new FORMAT_VERSION.
constexpr record_field SERIALIZED_FIELDS[] = {
    &block::controller_record::sample_accumulator, &block::controller_record::id_ref,
    &block::controller_record::iq_ref,             &block::controller_record::theta,
    &block::controller_record::id_meas,            &block::controller_record::iq_meas,
    &block::controller_record::id_integral,        &block::controller_record::iq_integral,
    &block::controller_record::v_ref_a,            &block::controller_record::v_ref_b,
    &block::controller_record::v_ref_c,            &block::controller_record::upper_count_a,
    &block::controller_record::upper_count_b,      &block::controller_record::upper_count_c,
    &block::controller_record::lower_count_a,      &block::controller_record::lower_count_b,
    &block::controller_record::lower_count_c,
};
// SERIALIZED_SIZE is computed from CONTROLLER_FIELDS, so an entry added here alone would make
// serialize write beyond that size.
static_assert(sizeof SERIALIZED_FIELDS / sizeof SERIALIZED_FIELDS[0] == CONTROLLER_FIELDS,
              "every field of the block is serialised");
// With 8-byte doubles hold must start at byte 17 * 8 = 136. A double added to the record before it
// moves that offset and stops the build until the table and the constant follow.
static_assert(offsetof(block::controller_record, hold) == CONTROLLER_FIELDS * sizeof(double),
              "the block's fields are the doubles before the memo");

// Listed as characters because a string literal would bring a ninth byte, its terminating zero,
// and SERIALIZED_HEADER counts 8.
constexpr unsigned char FORMAT_TAG[8] = {'D', 'Q', 'F', 'M', 'U', 'S', 'T', 'A'};
constexpr std::uint32_t FORMAT_VERSION = 1;

void say_not_a_variable(std::uint32_t vr, problem& why)
{
    // The casts match %lu, since the type behind uint32_t differs between platforms.
    // VALUE_REFERENCE_END is one past the last reference, hence the - 1.
    why.say("value reference %lu is not a variable of this FMU (value references 0 to %lu)",
            static_cast<unsigned long>(vr), static_cast<unsigned long>(VALUE_REFERENCE_END - 1));
}

}  // namespace

void load_state(fmu_state& s)
{
    s.current = mode::instantiated;
    s.time = 0.0;
    s.controller = block::controller_record{};
    for (double& input : s.inputs) {
        input = INPUT_START;
    }
    // Has to follow the controller's reset, because the outputs are derived from that record. It
    // gives reads before the first step defined values.
    block::write_outputs(s.controller, s.outputs);
}

void problem::say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Cuts a longer message to CAPACITY - 1 characters and still terminates it. A later call
    // replaces the earlier reason.
    std::vsnprintf(text, CAPACITY, format, args);
    va_end(args);
}

// Writes value only when the reference is found; on a refusal the caller's value stays as it was.
bool read_variable(const fmu_state& s, std::uint32_t vr, double& value, problem& why)
{
    const variable* v = find_variable(vr);
    if (v == nullptr) {
        say_not_a_variable(vr, why);
        return false;
    }
    // The role picks the array before slot is used, because slot is an index within that role's
    // own array.
    switch (v->role) {
    case causality::independent:
        value = s.time;
        break;
    case causality::input:
        value = s.inputs[v->slot];
        break;
    case causality::output:
        value = s.outputs[v->slot];
        break;
    }
    return true;
}

bool settable(std::uint32_t vr, problem& why)
{
    const variable* v = find_variable(vr);
    if (v == nullptr) {
        say_not_a_variable(vr, why);
        return false;
    }
    if (v->role != causality::input) {
        why.say("%s (value reference %lu) is not an input and cannot be set", v->name,
                static_cast<unsigned long>(vr));
        return false;
    }
    return true;
}

void set_input(fmu_state& s, std::uint32_t vr, double value)
{
    // Neither the pointer nor the role is tested here. That is why settable must come first: an
    // unknown reference would dereference null, and an output's slot would land on an input.
    s.inputs[find_variable(vr)->slot] = value;
}

namespace {

// Whether t + h is finite, added in the block's mode, as the step adds it:
// the importer's mode does not change the sum, and the overflow it may
// raise stays inside.
BLOCK_FP_BOUNDARY bool finite_sum_in_block_mode(double t, double h)
{
    return std::isfinite(t + h);
}

bool finite_sum(double t, double h)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    const bool finite = finite_sum_in_block_mode(t, h);
    block::leave_block_fp_environment(caller);
    return finite;
}

}  // namespace

bool step_acceptable(double t, double h, problem& why)
{
    if (!std::isfinite(t)) {
        why.say("currentCommunicationPoint %g is not a finite time", t);
        return false;
    }
    // A NaN compares false with h < 0.0, so it is isfinite that refuses it. A step of exactly 0
    // passes.
    if (!std::isfinite(h) || h < 0.0) {
        why.say("communicationStepSize %g is not a finite step of 0 or more", h);
        return false;
    }
    // Two finite numbers can still overflow: t and h of 1e308 each add up to 2e308, above the
    // largest double of about 1.8e308.
    if (!finite_sum(t, h)) {
        why.say("the step from currentCommunicationPoint %g over communicationStepSize %g ends at no finite time", t,
                h);
        return false;
    }
    return true;
}

namespace {

// The step's arithmetic in a function of its own, so that all of it stays
// between the mode switch and the restore (block/fp_environment.h).
BLOCK_FP_BOUNDARY void step_in_block_mode(fmu_state& s, double t, double h)
{
    block::controller_step(s.controller, t, h, s.inputs, s.outputs);
    // The time follows the importer's t, not the previous s.time. The controller has already run
    // with t, the start of the step.
    s.time = t + h;
}

}  // namespace

// In the block's floating-point mode whatever the importer's, which it
// finds as it left it, as simuser and dq_controller_step do.
void step(fmu_state& s, double t, double h)
{
    const block::fp_caller_state caller = block::enter_block_fp_environment();
    step_in_block_mode(s, t, h);
    block::leave_block_fp_environment(caller);
}

// ---- serialised form ---------------------------------------------------------------

namespace {

// Shifting takes the low byte first on any host, so 1 becomes the bytes 1, 0, 0, 0. The pointer is
// passed by reference, so each call leaves it at the next free byte.
void put_u32(unsigned char*& out, std::uint32_t value)
{
    for (int byte = 0; byte < 4; ++byte) {
        *out++ = static_cast<unsigned char>(value >> (8 * byte));
    }
}

void put_double(unsigned char*& out, double value)
{
    std::uint64_t bits;
    // Copies the bit pattern, where a cast would convert the value; negative zero and fractions
    // come back exactly.
    std::memcpy(&bits, &value, sizeof bits);
    for (int byte = 0; byte < 8; ++byte) {
        *out++ = static_cast<unsigned char>(bits >> (8 * byte));
    }
}

std::uint32_t get_u32(const unsigned char*& in)
{
    std::uint32_t value = 0;
    for (int byte = 0; byte < 4; ++byte) {
        value |= static_cast<std::uint32_t>(*in++) << (8 * byte);
    }
    return value;
}

double get_double(const unsigned char*& in)
{
    std::uint64_t bits = 0;
    for (int byte = 0; byte < 8; ++byte) {
        // The byte is widened before the shift, since it would otherwise be promoted to int, which
        // is too narrow for shifts of up to 56.
        bits |= static_cast<std::uint64_t>(*in++) << (8 * byte);
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Accepts single modes only: 0 and combinations such as 3 (instantiated with initialization) are
// refused before the value is cast to mode.
bool known_mode(std::uint32_t value)
{
    return value == modes(mode::instantiated) || value == modes(mode::initialization) ||
           value == modes(mode::stepping) || value == modes(mode::terminated);
}

}  // namespace

// The caller provides SERIALIZED_SIZE bytes; no length is passed or checked. The order of the
// writes must match the reads in deserialize.
void serialize(const fmu_state& s, unsigned char* bytes)
{
    unsigned char* out = bytes;
    std::memcpy(out, FORMAT_TAG, sizeof FORMAT_TAG);
    out += sizeof FORMAT_TAG;
    put_u32(out, FORMAT_VERSION);
    put_u32(out, static_cast<std::uint32_t>(s.current));
    put_double(out, s.time);
    for (record_field field : SERIALIZED_FIELDS) {
        put_double(out, s.controller.*field);
    }
    for (double input : s.inputs) {
        put_double(out, input);
    }
    for (double output : s.outputs) {
        put_double(out, output);
    }
}

bool deserialize(const unsigned char* bytes, std::size_t size, fmu_state& s, problem& why)
{
    // Comes before anything is read, because the tag comparison and the get calls rely on the full
    // length being there.
    if (size != SERIALIZED_SIZE) {
        why.say("a serialized state of this FMU has %lu bytes, not %lu", static_cast<unsigned long>(SERIALIZED_SIZE),
                static_cast<unsigned long>(size));
        return false;
    }
    if (std::memcmp(bytes, FORMAT_TAG, sizeof FORMAT_TAG) != 0) {
        why.say("the bytes are not a serialized state of this FMU");
        return false;
    }
    const unsigned char* in = bytes + sizeof FORMAT_TAG;
    const std::uint32_t version = get_u32(in);
    const std::uint32_t current = get_u32(in);
    // Judged before the mode, whose number has a settled meaning only within a known format.
    if (version != FORMAT_VERSION) {
        why.say("serialized state format %lu; this FMU reads format %lu", static_cast<unsigned long>(version),
                static_cast<unsigned long>(FORMAT_VERSION));
        return false;
    }
    if (!known_mode(current)) {
        why.say("the serialized state names no state of the FMI state machine (%lu)",
                static_cast<unsigned long>(current));
        return false;
    }

    // The braces also reset the memo, which the loops below do not fill.
    fmu_state read{};
    read.current = static_cast<mode>(current);
    read.time = get_double(in);
    for (record_field field : SERIALIZED_FIELDS) {
        read.controller.*field = get_double(in);
    }
    for (double& input : read.inputs) {
        input = get_double(in);
    }
    for (double& output : read.outputs) {
        output = get_double(in);
    }
    // The first write to s. Each refusal has returned before this, so a refused state leaves the
    // instance unchanged, and the old memo is replaced along with the rest.
    s = read;
    return true;
}

// ---- mode names -------------------------------------------------------------------

const char* mode_name(mode m, const mode_names& names)
{
    switch (m) {
    case mode::instantiated:
        return names.instantiated;
    case mode::initialization:
        return names.initialization;
    case mode::stepping:
        return names.stepping;
    case mode::terminated:
        return names.terminated;
    }
    return "?";
}

void describe_modes(mode_set set, const mode_names& names, char* text, std::size_t capacity)
{
    const mode all[] = {mode::instantiated, mode::initialization, mode::stepping, mode::terminated};
    std::size_t used = 0;
    text[0] = '\0';
    for (mode m : all) {
        // snprintf returns the length it wanted, so used can pass capacity once text is cut. With
        // capacity 16, "Instantiated" (12) and ", Step Mode" (11) make used 23, and 16 - 23 would
        // wrap to a huge size. The terminator written above needs a capacity of at least 1 and
        // makes an empty set read as empty text.
        if ((set & modes(m)) == 0 || used >= capacity) {
            continue;
        }
        const int n = std::snprintf(text + used, capacity - used, "%s%s", used == 0 ? "" : ", ", mode_name(m, names));
        used += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace fmu
