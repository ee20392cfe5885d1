// The floating-point modes a host may have set when it calls the block, and
// the host's side of the check that the block leaves them alone.
//
// A host sets a mode (flush-to-zero, denormals-are-zero, a rounding
// direction, unmasked exceptions, an x87 precision) and a pattern of sticky
// flags right before a call, and reads its state right after it: a block
// that keeps its own floating-point environment gives the default mode's
// results and leaves that state exactly as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fp_modes {

// The caller's floating-point control and status, as far as a call could change them.
struct fp_state {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
    std::uint32_t mxcsr = 0;        // SSE control and status
    std::uint16_t x87_control = 0;  // x87 control word
    std::uint16_t x87_flags = 0;    // x87 status word, bits 0-7 (exception flags, stack fault, error summary)
#elif defined(__aarch64__)
    std::uint64_t fpcr = 0;         // control
    std::uint64_t fpsr = 0;         // status, cumulative flags
#else
    int rounding = 0;               // fegetround()
    int flags = 0;                  // fetestexcept(FE_ALL_EXCEPT)
#endif
};

bool operator==(const fp_state& a, const fp_state& b);
bool operator!=(const fp_state& a, const fp_state& b);

// "MXCSR 0x1f80, x87 control 0x037f, x87 flags 0x00" and the like.
std::string describe(const fp_state& s);

fp_state read_state();
void write_state(const fp_state& s);

// The sticky exception flags a host may have set before a call: none, one
// (divide-by-zero: the block must add the flags it raises and then take
// them away again) or all six.
enum class flag_pattern { none, one, all };

// The pattern of the k-th call: none, one, all, none, ...
flag_pattern pattern_for_call(unsigned long k);

// s with the flags of the pattern. The x87 flags are set only where the x87
// exceptions are masked: an unmasked one would trap on the host's next x87
// instruction.
fp_state with_flags(const fp_state& s, flag_pattern flags);

struct mode {
    std::string name;         // e.g. "ftz+daz"
    std::string description;  // what the mode does
    fp_state state;           // the control part; flags come from with_flags
    bool traps;               // exceptions unmasked: without a guard the block's arithmetic traps
    bool changes_results;     // without a guard the block's results differ from the default mode's
};

// The host's default mode (the state it started with, flags cleared) and
// every mode this processor can set, default first. Modes that the processor
// ignores (e.g. trap enables that read back as zero) are left out and named
// in `unsupported` as "name: reason".
std::vector<mode> host_modes(std::vector<std::string>& unsupported);

// Sets `set`, runs call(context), reads the state, restores `host` and
// returns what it read. The call runs in the mode: it must only forward the
// call to the block, with arguments computed beforehand.
fp_state call_in_mode(const fp_state& set, const fp_state& host, void (*call)(void* context), void* context);

}  // namespace fp_modes
