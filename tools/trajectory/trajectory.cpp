#include "trajectory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace trajectory {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double LARGEST = std::numeric_limits<double>::max();
constexpr double SMALLEST_SUBNORMAL = std::numeric_limits<double>::denorm_min();
constexpr double SMALLEST_NORMAL = std::numeric_limits<double>::min();

constexpr double SAMPLE_PERIOD = 0.0001;  // [s] the block's update period
constexpr double FIRST_BREAKPOINT = 0.2;  // [s] reference schedule switches
constexpr double SECOND_BREAKPOINT = 0.5; // [s]

constexpr double NOMINAL_DC_LINK = 600.0;  // [V]
constexpr double DC_LINK_RIPPLE = 20.0;    // [V] +- around nominal
constexpr double DC_LINK_DIP = 350.0;      // [V] an occasional sag
constexpr double CURRENT_DECAY = 0.995;    // random walk pulled back toward 0 A
constexpr double CURRENT_NOISE = 0.3;      // [A] per call
constexpr double NEUTRAL_NOISE = 0.05;     // [A] phase c off -(a + b)
constexpr double CURRENT_TRANSIENT = 40.0; // [A] occasional step
constexpr double LOAD_RESISTANCE = 0.5;    // [ohm] per phase, realistic profile's load
constexpr double LOAD_INDUCTANCE = 0.01;   // [H]
constexpr double SENSOR_NOISE = 0.05;      // [A]

constexpr int V_REF_FIRST_SLOT = DQ_OUT_V_REF_A;  // output slots 11..13: phase voltages after the offset [V]

constexpr char RECORD_MAGIC[8] = {'D', 'Q', 'T', 'R', 'A', 'J', '0', '1'};

struct generator_state {
    double time = 0.0;  // [s] simulation time of the next call
    double ia = 0.0;    // [A] phase currents: random walk, or the load's currents
    double ib = 0.0;
    double ic = 0.0;
    double v[3] = {0.0, 0.0, 0.0};  // [V] the block's last phase voltage references
};

struct block_call {
    double sim_time;
    double time_step;
    double inputs[INPUT_SLOTS];
};

// A host's step: mostly the update period, also fractions and multiples of
// it, zero, arbitrary values and an occasional long step.
double mixed_step(sequence_rng& rng)
{
    const unsigned k = rng.pick(16);
    if (k < 6) return SAMPLE_PERIOD;
    if (k < 8) return 0.00005;
    if (k == 8) return 0.00001;
    if (k == 9) return 0.00002;
    if (k == 10) return 0.00015;
    if (k == 11) return 0.0;
    if (k < 14) return rng.between(0.0, 2.0 * SAMPLE_PERIOD);
    if (k == 14) return 0.000025;
    return 0.001;
}

// Advances the simulation time by step, landing exactly on a breakpoint of
// the reference schedule when the step would jump over it.
void advance_time(generator_state& g, double step)
{
    const double next = g.time + step;
    if (g.time < FIRST_BREAKPOINT && next > FIRST_BREAKPOINT) {
        g.time = FIRST_BREAKPOINT;
    } else if (g.time < SECOND_BREAKPOINT && next > SECOND_BREAKPOINT) {
        g.time = SECOND_BREAKPOINT;
    } else {
        g.time = next;
    }
}

void realistic_currents(sequence_rng& rng, generator_state& g, double* in)
{
    g.ia = g.ia * CURRENT_DECAY + rng.between(-CURRENT_NOISE, CURRENT_NOISE);
    g.ib = g.ib * CURRENT_DECAY + rng.between(-CURRENT_NOISE, CURRENT_NOISE);
    if (rng.pick(500) == 0) {
        g.ia = g.ia + rng.between(-CURRENT_TRANSIENT, CURRENT_TRANSIENT);
    }
    in[1] = g.ia;
    in[2] = g.ib;
    in[3] = -(g.ia + g.ib) + rng.between(-NEUTRAL_NOISE, NEUTRAL_NOISE);
}

double realistic_dc_link(sequence_rng& rng)
{
    if (rng.pick(1000) == 0) {
        return DC_LINK_DIP;
    }
    return NOMINAL_DC_LINK + rng.between(-DC_LINK_RIPPLE, DC_LINK_RIPPLE);
}

template <std::size_t N>
double one_of(sequence_rng& rng, const double (&values)[N])
{
    return values[rng.pick(static_cast<unsigned>(N))];
}

// The realistic profile closes the loop: a three-phase R-L load driven by the
// block's last phase voltages (without their common-mode part), integrated
// with forward Euler over the host's step but at most one update period per
// call (the block updates at most once per call), measured with sensor noise.
void load_currents(sequence_rng& rng, generator_state& g, double step, double* in)
{
    if (step > 0.0) {
        const double common = (g.v[0] + g.v[1] + g.v[2]) / 3.0;
        const double k = (step < SAMPLE_PERIOD ? step : SAMPLE_PERIOD) / LOAD_INDUCTANCE;
        g.ia = g.ia + ((g.v[0] - common) - LOAD_RESISTANCE * g.ia) * k;
        g.ib = g.ib + ((g.v[1] - common) - LOAD_RESISTANCE * g.ib) * k;
        g.ic = g.ic + ((g.v[2] - common) - LOAD_RESISTANCE * g.ic) * k;
    }
    in[1] = g.ia + rng.between(-SENSOR_NOISE, SENSOR_NOISE);
    in[2] = g.ib + rng.between(-SENSOR_NOISE, SENSOR_NOISE);
    in[3] = g.ic + rng.between(-SENSOR_NOISE, SENSOR_NOISE);
}

block_call next_call(input_profile profile, sequence_rng& rng, generator_state& g)
{
    block_call call{};
    call.sim_time = g.time;
    call.time_step = mixed_step(rng);
    call.inputs[0] = realistic_dc_link(rng);

    if (profile == input_profile::realistic) {
        load_currents(rng, g, call.time_step, call.inputs);
    } else {
        realistic_currents(rng, g, call.inputs);
    }

    switch (profile) {
    case input_profile::realistic:
        break;
    case input_profile::extreme_dc_link: {
        static const double dc_links[] = {0.0, -0.0, SMALLEST_SUBNORMAL, SMALLEST_NORMAL, 1e-300, 1e-3,
                                          -NOMINAL_DC_LINK, 1e300, LARGEST, NOMINAL_DC_LINK};
        call.inputs[0] = one_of(rng, dc_links);
        break;
    }
    case input_profile::tiny_currents: {
        static const double tiny[] = {0.0, -0.0, SMALLEST_SUBNORMAL, -SMALLEST_SUBNORMAL, SMALLEST_NORMAL,
                                      -SMALLEST_NORMAL, 1e-310, -1e-310, 1e-300, 1e-12};
        for (int slot = 1; slot <= 3; ++slot) {
            call.inputs[slot] = rng.pick(4) == 0 ? rng.between(-1e-12, 1e-12) : one_of(rng, tiny);
        }
        break;
    }
    case input_profile::huge_currents: {
        static const double huge[] = {1e150, -1e150, 1e300, -1e300, LARGEST, -LARGEST, 1e20, -1e20};
        const int slot = 1 + static_cast<int>(rng.pick(3));
        if (rng.pick(8) == 0) {
            call.inputs[slot] = one_of(rng, huge);
        }
        break;
    }
    case input_profile::odd_steps: {
        static const double steps[] = {0.0, -SAMPLE_PERIOD, 1e-20, SMALLEST_SUBNORMAL, 1.0, 1e10, -1e10,
                                       SAMPLE_PERIOD, std::nextafter(SAMPLE_PERIOD, 0.0),
                                       std::nextafter(SAMPLE_PERIOD, 1.0), -0.0};
        static const double times[] = {-1.0, -0.0, FIRST_BREAKPOINT, SECOND_BREAKPOINT,
                                       std::nextafter(FIRST_BREAKPOINT, 0.0), std::nextafter(SECOND_BREAKPOINT, 0.0),
                                       1e300, -1e300, LARGEST, 0.1999};
        if (rng.pick(2) == 0) {
            call.time_step = one_of(rng, steps);
        }
        if (rng.pick(3) == 0) {
            call.sim_time = one_of(rng, times);
        }
        break;
    }
    case input_profile::non_finite_time: {
        static const double times[] = {NOT_A_NUMBER, INF, -INF};
        static const double dc_links[] = {INF, -INF, NOT_A_NUMBER};
        if (rng.pick(4) == 0) {
            call.sim_time = one_of(rng, times);
        }
        if (rng.pick(8) == 0) {
            call.inputs[0] = one_of(rng, dc_links);
        }
        break;
    }
    case input_profile::non_finite_current: {
        static const double bad[] = {NOT_A_NUMBER, INF, -INF};
        if (rng.pick(400) == 0) {
            const unsigned slot = 1 + rng.pick(3);
            call.inputs[slot] = one_of(rng, bad);
        }
        break;
    }
    case input_profile::non_finite_step: {
        static const double bad[] = {NOT_A_NUMBER, INF, -INF};
        if (rng.pick(1500) == 0) {
            call.time_step = one_of(rng, bad);
        }
        break;
    }
    }

    if (std::isfinite(call.time_step)) {
        advance_time(g, call.time_step);
    }
    return call;
}

void put_u64(unsigned char* out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

std::uint64_t get_u64(const unsigned char* in)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return v;
}

double from_bits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

const std::vector<segment>& standard_sequence()
{
    static const std::vector<segment> segments = {
        {"realistic", input_profile::realistic, 0x5eed0001ULL, 100000},
        {"extreme DC link", input_profile::extreme_dc_link, 0x5eed0002ULL, 5000},
        {"tiny currents", input_profile::tiny_currents, 0x5eed0003ULL, 5000},
        {"huge currents", input_profile::huge_currents, 0x5eed0004ULL, 5000},
        {"odd steps and times", input_profile::odd_steps, 0x5eed0005ULL, 5000},
        {"non-finite times", input_profile::non_finite_time, 0x5eed0006ULL, 5000},
        {"non-finite currents", input_profile::non_finite_current, 0x5eed0007ULL, 5000},
        {"non-finite steps", input_profile::non_finite_step, 0x5eed0008ULL, 5000},
    };
    return segments;
}

unsigned long total_calls(const std::vector<segment>& segments)
{
    unsigned long n = 0;
    for (const segment& s : segments) {
        n += s.calls;
    }
    return n;
}

const segment& segment_of(const std::vector<segment>& segments, unsigned long call)
{
    for (const segment& s : segments) {
        if (call < s.calls) {
            return s;
        }
        call -= s.calls;
    }
    return segments.back();
}

std::uint64_t sequence_rng::next()
{
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double sequence_rng::uniform()
{
    return static_cast<double>(next() >> 11) * 0x1p-53;
}

double sequence_rng::between(double lo, double hi)
{
    return lo + (hi - lo) * uniform();
}

unsigned sequence_rng::pick(unsigned n)
{
    return static_cast<unsigned>(next() % n);
}

std::uint64_t canonical_bits(double value)
{
    if (std::isnan(value)) {
        return 0x7ff8000000000000ULL;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void output_digest::add(const double* outputs, int count)
{
    for (int slot = 0; slot < count; ++slot) {
        const std::uint64_t bits = canonical_bits(outputs[slot]);
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (bits >> (8 * i)) & 0xffU;
            hash_ *= 1099511628211ULL;
        }
    }
}

std::string output_digest::hex() const
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
}

void call_block(const call_hook& hook, loader::simuser_fn entry, double sim_time, double time_step, double* inputs,
                double* outputs)
{
    if (hook) {
        hook(entry, sim_time, time_step, inputs, outputs);
    } else {
        entry(sim_time, time_step, inputs, outputs);
    }
}

std::uint64_t run(const std::string& block_path, const std::vector<segment>& segments, std::vector<double>* record,
                  const call_hook& hook)
{
    std::optional<loader::block_library> lib;
    const block_opener fresh_load = [&]() {
        lib.reset();  // the previous segment's load goes first
        lib.emplace(loader::block_library::open_fresh(block_path));
        return lib->simuser();
    };
    return run_on(fresh_load, segments, record, hook);
}

std::uint64_t run_on(const block_opener& fresh_block, const std::vector<segment>& segments,
                     std::vector<double>* record, const call_hook& hook)
{
    output_digest digest;
    if (record) {
        record->reserve(record->size() + total_calls(segments) * OUTPUT_SLOTS);
    }
    for (const segment& s : segments) {
        const loader::simuser_fn simuser = fresh_block();
        sequence_rng rng(s.seed);
        generator_state g;
        for (unsigned long i = 0; i < s.calls; ++i) {
            block_call call = next_call(s.profile, rng, g);
            double outputs[OUTPUT_SLOTS];
            call_block(hook, simuser, call.sim_time, call.time_step, call.inputs, outputs);
            for (int phase = 0; phase < 3; ++phase) {
                g.v[phase] = outputs[V_REF_FIRST_SLOT + phase];
            }
            digest.add(outputs, OUTPUT_SLOTS);
            if (record) {
                record->insert(record->end(), outputs, outputs + OUTPUT_SLOTS);
            }
        }
    }
    return digest.value();
}

void write_record(const std::string& path, const std::vector<double>& record)
{
    namespace fs = std::filesystem;
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("cannot create '" + temp + "'");
        }
        unsigned char header[24];
        std::memcpy(header, RECORD_MAGIC, 8);
        put_u64(header + 8, OUTPUT_SLOTS);
        put_u64(header + 16, record.size() / OUTPUT_SLOTS);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        std::vector<unsigned char> bytes(record.size() * 8);
        for (std::size_t i = 0; i < record.size(); ++i) {
            std::uint64_t bits;
            std::memcpy(&bits, &record[i], sizeof bits);
            put_u64(bytes.data() + 8 * i, bits);
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            throw std::runtime_error("cannot write '" + temp + "'");
        }
    }
    std::error_code ec;
#if defined(_WIN32)
    fs::remove(path, ec);  // renaming onto an existing file fails there
#endif
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error("cannot rename '" + temp + "' to '" + path + "': " + ec.message());
    }
}

std::vector<double> read_record(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open '" + path + "'");
    }
    unsigned char header[24];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, RECORD_MAGIC, 8) != 0) {
        throw std::runtime_error("'" + path + "' is not a trajectory record");
    }
    if (get_u64(header + 8) != OUTPUT_SLOTS) {
        throw std::runtime_error("'" + path + "' has " + std::to_string(get_u64(header + 8)) +
                                 " slots per call, expected " + std::to_string(OUTPUT_SLOTS));
    }
    const std::uint64_t calls = get_u64(header + 16);
    if (calls > (std::uint64_t{1} << 32)) {
        throw std::runtime_error("'" + path + "' claims an implausible " + std::to_string(calls) + " calls");
    }
    const std::size_t values = static_cast<std::size_t>(calls) * OUTPUT_SLOTS;
    std::vector<unsigned char> bytes(values * 8);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("'" + path + "' is shorter than its header says");
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        throw std::runtime_error("'" + path + "' is longer than its header says");
    }
    std::vector<double> record(values);
    for (std::size_t i = 0; i < values; ++i) {
        record[i] = from_bits(get_u64(bytes.data() + 8 * i));
    }
    return record;
}

std::vector<slot_difference> compare(const std::vector<double>& reference, const std::vector<double>& other,
                                     unsigned long first_call, unsigned long calls)
{
    if (reference.size() != other.size() || reference.size() % OUTPUT_SLOTS != 0) {
        throw std::runtime_error("the records hold different numbers of calls");
    }
    std::vector<slot_difference> result(OUTPUT_SLOTS);
    const std::size_t recorded = reference.size() / OUTPUT_SLOTS;
    const std::size_t end = calls == 0 ? recorded : std::min<std::size_t>(recorded, std::size_t{first_call} + calls);
    for (std::size_t call = first_call; call < end; ++call) {
        for (int slot = 0; slot < OUTPUT_SLOTS; ++slot) {
            const double a = reference[call * OUTPUT_SLOTS + static_cast<std::size_t>(slot)];
            const double b = other[call * OUTPUT_SLOTS + static_cast<std::size_t>(slot)];
            if (canonical_bits(a) == canonical_bits(b)) {
                continue;
            }
            slot_difference& d = result[static_cast<std::size_t>(slot)];
            ++d.differing;
            if (!std::isfinite(a) || !std::isfinite(b)) {
                ++d.non_finite_mismatch;
                continue;
            }
            d.largest_absolute = std::fmax(d.largest_absolute, std::fabs(a - b));
            const double scale = std::fmax(std::fabs(a), std::fabs(b));
            const double relative = std::fabs(a - b) / scale;
            if (relative > d.largest_relative) {
                d.largest_relative = relative;
                d.largest_at = static_cast<unsigned long>(call);
                d.reference_value = a;
                d.other_value = b;
            }
        }
    }
    return result;
}

}  // namespace trajectory
