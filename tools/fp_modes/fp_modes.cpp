/*
 * Reads, writes and compares the floating-point control and status of the current thread, and
 * derives from the state it finds the list of modes a host could be in. host_modes clears the
 * sticky flags of that state and changes a few control bits for each mode. with_flags lays a flag
 * pattern on a state, and call_in_mode installs the result, runs the call, captures what it left
 * and puts the host's state back. The target decides at compile time between MXCSR with x87, FPCR
 * with FPSR, and plain <cfenv>. As the registers belong to a thread, the steps of one check must
 * stay on one thread.
 */
#include "tools/fp_modes/fp_modes.h"

#include <cstdio>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define FP_MODES_X86 1
#include <xmmintrin.h>
#if defined(__GNUC__)
// The x87 accesses are GNU inline assembly. Without it read_state leaves the x87 fields at zero,
// write_state sets MXCSR alone, and host_modes adds none of the x87-only modes.
#define FP_MODES_X87 1
#endif
#elif defined(__aarch64__)
#define FP_MODES_AARCH64 1
#else
#include <cfenv>
#endif

namespace fp_modes {

namespace {

#if defined(FP_MODES_X86)
constexpr std::uint32_t MXCSR_FLAGS = 0x003F;           // the six sticky exception flags
constexpr std::uint32_t MXCSR_DIVIDE_BY_ZERO = 0x0004;  // its divide-by-zero flag
constexpr std::uint32_t MXCSR_DAZ = 0x0040;             // denormals are zero
// A set bit masks its exception, so unmasking means clearing bits. The AArch64 trap enables work
// the other way round: there a set bit asks for the trap.
constexpr std::uint32_t MXCSR_MASKS = 0x1F80;           // the six exception masks
constexpr std::uint32_t MXCSR_DEBUG_TRAPS = 0x0680;     // masks of invalid (bit 7), divide-by-zero (9), overflow (10)
constexpr std::uint32_t MXCSR_ROUNDING = 0x6000;        // rounding control
constexpr std::uint32_t MXCSR_ROUND_DOWN = 0x2000;
constexpr std::uint32_t MXCSR_ROUND_UP = 0x4000;
constexpr std::uint32_t MXCSR_ROUND_TO_ZERO = 0x6000;
constexpr std::uint32_t MXCSR_FTZ = 0x8000;             // flush to zero
constexpr std::uint16_t X87_MASKS = 0x003F;             // control word: the six exception masks
constexpr std::uint16_t X87_DEBUG_TRAPS = 0x000D;       // masks of invalid (bit 0), divide-by-zero (2), overflow (3)
constexpr std::uint16_t X87_PRECISION = 0x0300;         // control word: precision control
constexpr std::uint16_t X87_PRECISION_SINGLE = 0x0000;
constexpr std::uint16_t X87_PRECISION_DOUBLE = 0x0200;
constexpr std::uint16_t X87_PRECISION_EXTENDED = 0x0300;
constexpr std::uint16_t X87_ROUNDING = 0x0C00;          // control word: rounding control
constexpr std::uint16_t X87_ROUND_DOWN = 0x0400;
constexpr std::uint16_t X87_ROUND_UP = 0x0800;
constexpr std::uint16_t X87_ROUND_TO_ZERO = 0x0C00;
constexpr std::uint16_t X87_EXCEPTION_FLAGS = 0x003F;   // status word: the six exception flags
constexpr std::uint16_t X87_DIVIDE_BY_ZERO = 0x0004;    // status word: its divide-by-zero flag
constexpr std::uint16_t X87_STATUS_CHECKED = 0x00FF;    // status word: flags, stack fault, error summary
constexpr int X87_ENVIRONMENT_FIELDS = 7;               // fnstenv image: 7 x 32 bits, control word first
#endif

#if defined(FP_MODES_AARCH64)
constexpr std::uint64_t FPCR_TRAP_ENABLES = 0x9F00;     // IOE DZE OFE UFE IXE (bits 8-12), IDE (15)
constexpr std::uint64_t FPCR_DEBUG_TRAPS = 0x0700;      // IOE DZE OFE: invalid, divide-by-zero, overflow
constexpr std::uint64_t FPCR_ROUNDING = 0x00C00000;     // RMode, bits 22-23
// The two direction codes are swapped against x86: the lower bit of the field means up here, but
// down in MXCSR and the x87 control word.
constexpr std::uint64_t FPCR_ROUND_UP = 0x00400000;
constexpr std::uint64_t FPCR_ROUND_DOWN = 0x00800000;
constexpr std::uint64_t FPCR_ROUND_TO_ZERO = 0x00C00000;
constexpr std::uint64_t FPCR_FLUSH_TO_ZERO = 0x01000000;  // FZ, bit 24 (inputs and results)
constexpr std::uint64_t FPSR_FLAGS = 0x9F;              // IOC DZC OFC UFC IXC (bits 0-4), IDC (7)
constexpr std::uint64_t FPSR_DIVIDE_BY_ZERO = 0x02;     // DZC
#endif

#if defined(FP_MODES_X87)
// The x87 unit has no instruction that loads the status word alone, so the whole environment is
// stored, edited and loaded back. fnstenv also masks all x87 exceptions as a side effect, and it
// is the fldenv with the new control word that settles the masks.
void x87_write(std::uint16_t control, std::uint16_t flags)
{
    std::uint32_t env[X87_ENVIRONMENT_FIELDS];
    __asm__ __volatile__("fnstenv %0" : "=m"(env) : : "memory");
    env[0] = control;
    // Only bits 0-7 are replaced. The bits above them hold the condition codes and the top of the
    // register stack, and changing the latter would make live x87 registers appear under other
    // names.
    env[1] = (env[1] & ~std::uint32_t{X87_STATUS_CHECKED}) | flags;
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
}
#endif

#if defined(FP_MODES_AARCH64)
std::uint64_t read_fpcr()
{
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
}
std::uint64_t read_fpsr()
{
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(v) : : "memory");
    return v;
}
void write_fpcr(std::uint64_t v)
{
    __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory");
}
void write_fpsr(std::uint64_t v)
{
    __asm__ __volatile__("msr fpsr, %0" : : "r"(v) : "memory");
}
#endif

// digits is a minimum width that does not count the prefix: hex(0, 2) gives 0x00, and a longer
// value is printed whole rather than cut.
std::string hex(unsigned long long v, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, v);
    return text;
}

// The last two parameters are both bool, so swapping them would still compile: traps comes first,
// then whether results change.
mode make_mode(const char* name, const char* description, const fp_state& state, bool traps, bool changes)
{
    return mode{name, description, state, traps, changes};
}

}  // namespace

bool operator==(const fp_state& a, const fp_state& b)
{
#if defined(FP_MODES_X86)
    // Flags weigh as much as control bits, so one sticky flag left raised or lost by a call
    // already makes two states differ.
    return a.mxcsr == b.mxcsr && a.x87_control == b.x87_control && a.x87_flags == b.x87_flags;
#elif defined(FP_MODES_AARCH64)
    return a.fpcr == b.fpcr && a.fpsr == b.fpsr;
#else
    return a.rounding == b.rounding && a.flags == b.flags;
#endif
}

bool operator!=(const fp_state& a, const fp_state& b)
{
    return !(a == b);
}

std::string describe(const fp_state& s)
{
#if defined(FP_MODES_X86)
    return "MXCSR " + hex(s.mxcsr, 4) + ", x87 control " + hex(s.x87_control, 4) + ", x87 flags " +
           hex(s.x87_flags, 2);
#elif defined(FP_MODES_AARCH64)
    return "FPCR " + hex(s.fpcr, 8) + ", FPSR " + hex(s.fpsr, 8);
#else
    return "rounding " + std::to_string(s.rounding) + ", flags " + hex(static_cast<unsigned>(s.flags), 2);
#endif
}

fp_state read_state()
{
    fp_state s;
#if defined(FP_MODES_X86)
    s.mxcsr = _mm_getcsr();
#if defined(FP_MODES_X87)
    std::uint16_t cw;
    std::uint16_t sw;
    // The fn forms do not first check for a pending unmasked x87 exception, so reading the state
    // cannot itself trap.
    __asm__ __volatile__("fnstcw %0" : "=m"(cw) : : "memory");
    __asm__ __volatile__("fnstsw %0" : "=m"(sw) : : "memory");
    s.x87_control = cw;
    // The upper status bits are dropped because ordinary x87 code changes the condition codes and
    // stack top, which would make equal environments compare unequal.
    s.x87_flags = static_cast<std::uint16_t>(sw & X87_STATUS_CHECKED);
#endif
#elif defined(FP_MODES_AARCH64)
    s.fpcr = read_fpcr();
    s.fpsr = read_fpsr();
#else
    s.rounding = std::fegetround();
    s.flags = std::fetestexcept(FE_ALL_EXCEPT);
#endif
    return s;
}

void write_state(const fp_state& s)
{
#if defined(FP_MODES_X86)
    _mm_setcsr(s.mxcsr);
#if defined(FP_MODES_X87)
    x87_write(s.x87_control, s.x87_flags);
#endif
#elif defined(FP_MODES_AARCH64)
    write_fpcr(s.fpcr);
    write_fpsr(s.fpsr);
#else
    std::fesetround(s.rounding);
    // feraiseexcept only adds flags, so the old ones must be cleared first or they would survive
    // into the new state.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(s.flags);
#endif
}

flag_pattern pattern_for_call(unsigned long k)
{
    constexpr flag_pattern CYCLE[] = {flag_pattern::none, flag_pattern::one, flag_pattern::all};
    return CYCLE[k % 3];
}

fp_state with_flags(const fp_state& s, flag_pattern flags)
{
    fp_state out = s;
#if defined(FP_MODES_X86)
    // These tables are indexed by the enumerator's value, so their entries must keep the order
    // none, one, all of flag_pattern.
    const std::uint32_t sse[] = {0, MXCSR_DIVIDE_BY_ZERO, MXCSR_FLAGS};
    const std::uint16_t x87[] = {0, X87_DIVIDE_BY_ZERO, X87_EXCEPTION_FLAGS};
    // With MXCSR 0x1f80, the pattern one gives 0x1f84 and all gives 0x1fbf. No mask test is needed
    // here, since an SSE flag that is already set does not trap by itself.
    out.mxcsr = (s.mxcsr & ~MXCSR_FLAGS) | sse[static_cast<int>(flags)];
    // One unmasked exception is enough to leave all x87 flags clear. The debug mode turns 0x037f
    // into 0x0372, whose low six bits are 0x32 and not 0x3f, so its x87 flags become 0 whatever
    // the pattern.
    const bool x87_masked = (s.x87_control & X87_MASKS) == X87_MASKS;
    out.x87_flags = x87_masked ? x87[static_cast<int>(flags)] : std::uint16_t{0};
#elif defined(FP_MODES_AARCH64)
    const std::uint64_t fpsr[] = {0, FPSR_DIVIDE_BY_ZERO, FPSR_FLAGS};
    out.fpsr = (s.fpsr & ~FPSR_FLAGS) | fpsr[static_cast<int>(flags)];
#else
    const int fe[] = {0, FE_DIVBYZERO, FE_ALL_EXCEPT};
    out.flags = fe[static_cast<int>(flags)];
#endif
    return out;
}

std::vector<mode> host_modes(std::vector<std::string>& unsupported)
{
    // Every mode below is a variation of the state found on entry, so this must run before
    // anything else on the thread changes the mode; otherwise that change becomes part of the
    // default.
    const fp_state host = with_flags(read_state(), flag_pattern::none);
    std::vector<mode> modes;
    modes.push_back(make_mode("default", "the host's own mode", host, false, false));
#if defined(FP_MODES_X86)
    // Bits in clear go first, then those in set come in, so a field of several bits can be
    // replaced: clearing the rounding field of 0x1f80 and setting round-up gives 0x5f80. A clear
    // of 0 just adds bits.
    auto sse = [&](std::uint32_t clear, std::uint32_t set) {
        fp_state s = host;
        s.mxcsr = (host.mxcsr & ~clear) | set;
        return s;
    };
    // Sets the same direction in both units, whose fields sit at different positions: round-down
    // turns MXCSR 0x1f80 into 0x3f80 and x87 control 0x037f into 0x077f.
    auto both = [&](std::uint32_t sse_rounding, std::uint16_t x87_rounding) {
        fp_state s = sse(MXCSR_ROUNDING, sse_rounding);
        s.x87_control = static_cast<std::uint16_t>((host.x87_control & ~X87_ROUNDING) | x87_rounding);
        return s;
    };
    modes.push_back(make_mode("ftz", "flush-to-zero (MXCSR.FTZ)", sse(0, MXCSR_FTZ), false, true));
    modes.push_back(make_mode("daz", "denormals-are-zero (MXCSR.DAZ)", sse(0, MXCSR_DAZ), false, true));
    modes.push_back(make_mode("ftz+daz", "both", sse(0, MXCSR_FTZ | MXCSR_DAZ), false, true));
    modes.push_back(make_mode("round-down", "toward -infinity (MXCSR and x87)", both(MXCSR_ROUND_DOWN, X87_ROUND_DOWN),
                              false, true));
    modes.push_back(make_mode("round-up", "toward +infinity (MXCSR and x87)", both(MXCSR_ROUND_UP, X87_ROUND_UP),
                              false, true));
    modes.push_back(make_mode("round-toward-zero", "(MXCSR and x87)", both(MXCSR_ROUND_TO_ZERO, X87_ROUND_TO_ZERO),
                              false, true));
    fp_state unmasked = sse(MXCSR_MASKS, 0);
    unmasked.x87_control = static_cast<std::uint16_t>(host.x87_control & ~X87_MASKS);
    modes.push_back(make_mode("unmasked", "all six exceptions unmasked (MXCSR and x87)", unmasked, true, false));
    // Denormal, underflow and inexact stay masked: 0x1f80 becomes 0x1900. Inexact occurs in nearly
    // any arithmetic, so this mode traps far less often than the one above.
    fp_state debug = sse(MXCSR_DEBUG_TRAPS, 0);
    debug.x87_control = static_cast<std::uint16_t>(host.x87_control & ~X87_DEBUG_TRAPS);
    modes.push_back(make_mode("unmasked-debug", "invalid, divide-by-zero and overflow unmasked, as debug builds set",
                              debug, true, false));
    (void)unsupported;  // x86 sets every mode
#if defined(FP_MODES_X87)
    const struct {
        const char* name;
        const char* description;
        std::uint16_t precision;
    } x87_precisions[] = {
        {"x87-single", "x87 precision control 24 bits", X87_PRECISION_SINGLE},
        {"x87-double", "x87 precision control 53 bits (the Windows default)", X87_PRECISION_DOUBLE},
        {"x87-extended", "x87 precision control 64 bits (the Linux and Wine default)", X87_PRECISION_EXTENDED},
    };
    for (const auto& p : x87_precisions) {
        fp_state s = host;
        s.x87_control = static_cast<std::uint16_t>((host.x87_control & ~X87_PRECISION) | p.precision);
        // The precision the host already uses would only repeat the default mode. From control
        // 0x037f the extended entry changes nothing and is left out, while single gives 0x007f and
        // double 0x027f.
        if (s != host) {
            // Only a maths library that computes with the x87 unit sees it.
            modes.push_back(make_mode(p.name, p.description, s, false, false));
        }
    }
    // The x87 unit alone, as a host's own x87 code leaves it: only a maths
    // library that computes with the x87 unit sees it.
    fp_state x87_up = host;
    x87_up.x87_control = static_cast<std::uint16_t>((host.x87_control & ~X87_ROUNDING) | X87_ROUND_UP);
    modes.push_back(make_mode("x87-round-up", "x87 rounding toward +infinity, MXCSR untouched", x87_up, false, false));
#endif
#elif defined(FP_MODES_AARCH64)
    auto fpcr = [&](std::uint64_t clear, std::uint64_t set) {
        fp_state s = host;
        s.fpcr = (host.fpcr & ~clear) | set;
        return s;
    };
    modes.push_back(make_mode("ftz", "flush-to-zero (FPCR.FZ: inputs and results)", fpcr(0, FPCR_FLUSH_TO_ZERO),
                              false, true));
    modes.push_back(make_mode("round-down", "toward -infinity (FPCR.RMode)", fpcr(FPCR_ROUNDING, FPCR_ROUND_DOWN),
                              false, true));
    modes.push_back(make_mode("round-up", "toward +infinity (FPCR.RMode)", fpcr(FPCR_ROUNDING, FPCR_ROUND_UP),
                              false, true));
    modes.push_back(make_mode("round-toward-zero", "(FPCR.RMode)", fpcr(FPCR_ROUNDING, FPCR_ROUND_TO_ZERO), false,
                              true));
    // Trap enables are optional in the architecture: a processor without
    // them (and qemu) reads them back as zero.
    const fp_state traps = fpcr(0, FPCR_TRAP_ENABLES);
    // The only way to learn whether the traps exist is to write the enables and read them back.
    // The host's state returns before any string is built, so little code runs with traps on.
    write_state(traps);
    const std::uint64_t read_back = read_fpcr();
    write_state(host);
    // All six enables must stick. A processor that keeps only some of them has both unmasked modes
    // reported as unsupported, the debug one included.
    if ((read_back & FPCR_TRAP_ENABLES) == FPCR_TRAP_ENABLES) {
        modes.push_back(make_mode("unmasked", "all six trap enables (FPCR)", traps, true, false));
        modes.push_back(make_mode("unmasked-debug", "invalid, divide-by-zero and overflow trap enables, as debug "
                                  "builds set", fpcr(0, FPCR_DEBUG_TRAPS), true, false));
    } else {
        const std::string why = ": FPCR trap enables read back as " + hex(read_back & FPCR_TRAP_ENABLES, 4) +
                                " (this processor does not trap)";
        unsupported.push_back("unmasked" + why);
        unsupported.push_back("unmasked-debug" + why);
    }
#else
    const struct {
        const char* name;
        int rounding;
    } directions[] = {{"round-down", FE_DOWNWARD}, {"round-up", FE_UPWARD}, {"round-toward-zero", FE_TOWARDZERO}};
    // <cfenv> offers portable control of the rounding direction only, so these three modes are all
    // that can be added to the default here.
    for (const auto& d : directions) {
        fp_state s = host;
        s.rounding = d.rounding;
        modes.push_back(make_mode(d.name, "fesetround", s, false, true));
    }
    unsupported.push_back("flush-to-zero and unmasked exceptions: not reachable through <cfenv> on this target");
#endif
    return modes;
}

fp_state call_in_mode(const fp_state& set, const fp_state& host, void (*call)(void* context), void* context)
{
    write_state(set);
    call(context);
    // The state is read before anything else runs, because later arithmetic could raise flags that
    // would be blamed on the call, and before the restore, which overwrites both control and
    // flags.
    const fp_state found = read_state();
    write_state(host);
    return found;
}

}  // namespace fp_modes
