/*
 * Drives a block through segments of generated calls, hashes each output into one digest and can
 * keep the outputs as a record for a later slot-by-slot comparison. Every segment starts with a
 * fresh block and a freshly seeded generator, so its calls do not depend on the segments before
 * it, while digest and record run on across all of them. Digest and file format work on bit
 * patterns taken byte by byte from the low end, which makes them independent of the host's byte
 * order.
 */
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

constexpr char RECORD_MAGIC[8] = {'D', 'Q', 'T', 'R', 'A', 'J', '0', '1'};

// Writes the lowest byte first by shifting, so the file is the same on hosts of either byte order:
// 0x0102 becomes 02 01 followed by six zero bytes.
void put_u64(unsigned char* out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The inverse of put_u64. The cast to 64 bits must come before the shift, because a byte is
// promoted only to int and cannot be shifted by up to 56 places there.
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

// Order, seeds and call counts all enter the digest, so changing any of them invalidates pinned
// digests. They also set the offsets used to find a segment in a recorded run.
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

// Subtracts each segment's length until the call falls inside one: call 100000 becomes 0 after
// "realistic" and belongs to "extreme DC link". A call past the end gives the last segment, so the
// list must not be empty.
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

// Maps every NaN to one pattern, since sign and payload may differ between processors and
// compilers. Other values keep their exact bits, so 0.0 and -0.0 count as different.
std::uint64_t canonical_bits(double value)
{
    if (std::isnan(value)) {
        return 0x7ff8000000000000ULL;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The XOR comes before the multiplication for each byte, so the result depends on the order of
// bytes, slots and calls. Splitting the same outputs over several add calls gives the same hash.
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

// The optional lives in this frame and keeps the library loaded while run_on uses the entry; the
// entry of one segment must not be called after the next fresh_load.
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
        // New outputs are appended, so values already in the caller's vector stay.
        record->reserve(record->size() + total_calls(segments) * OUTPUT_SLOTS);
    }
    for (const segment& s : segments) {
        const loader::simuser_fn simuser = fresh_block();
        call_generator calls(s.profile, s.seed);
        for (unsigned long i = 0; i < s.calls; ++i) {
            block_call call = calls.next();
            double outputs[OUTPUT_SLOTS];
            call_block(hook, simuser, call.sim_time, call.time_step, call.inputs, outputs);
            // Must follow the block call and precede the next calls.next(), because the realistic
            // profile derives its next currents from these outputs.
            calls.feed_back(outputs);
            digest.add(outputs, OUTPUT_SLOTS);
            if (record) {
                record->insert(record->end(), outputs, outputs + OUTPUT_SLOTS);
            }
        }
    }
    return digest.value();
}

// Writes to a temporary file and renames it, so a failed write does not leave a partial record
// under path. The record must hold whole calls, as the header stores size / OUTPUT_SLOTS.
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
        // Closing flushes the buffered data, so a full disk may show up only here; the stream is
        // therefore tested after it.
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
    // Refuses a corrupt count before it is multiplied and used as a buffer size.
    if (calls > (std::uint64_t{1} << 32)) {
        throw std::runtime_error("'" + path + "' claims an implausible " + std::to_string(calls) + " calls");
    }
    const std::size_t values = static_cast<std::size_t>(calls) * OUTPUT_SLOTS;
    std::vector<unsigned char> bytes(values * 8);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("'" + path + "' is shorter than its header says");
    }
    // Reading exactly the expected bytes does not reach the end of the file, so one more look is
    // needed to notice trailing data.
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
    // calls == 0 means up to the end of the record. Otherwise the range is clipped: first_call
    // 100000 with 5000 calls ends before call 105000, or earlier in a shorter record.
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
            // Reached only when the canonical bits differ, so NaN against NaN is not counted, but
            // infinity against -infinity is. Skipping the rest keeps infinities and NaN out of the
            // maxima.
            if (!std::isfinite(a) || !std::isfinite(b)) {
                ++d.non_finite_mismatch;
                continue;
            }
            d.largest_absolute = std::fmax(d.largest_absolute, std::fabs(a - b));
            const double scale = std::fmax(std::fabs(a), std::fabs(b));
            // Dividing by the larger magnitude gives the same result whichever run is the
            // reference: 2.0 against 1.5 gives 0.5 / 2.0 = 0.25. For 0.0 against -0.0 the quotient
            // is NaN, the test below is false, and the pair counts only as differing.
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
