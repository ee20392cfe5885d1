// The block's own floating-point environment.
//
// The block's bits hold in one floating-point mode only: round to nearest,
// subnormals kept (no flush-to-zero, no denormals-are-zero) and every
// exception masked. Hosts call with other modes set, for speed or by
// accident: flush-to-zero, a rounding direction, unmasked exceptions (which
// would trap inside the block on a DC link of 0 or a NaN current). So every
// entry of the block runs in that mode whatever its caller set, and leaves
// the caller's mode and status flags exactly as they were: the block raises
// nothing its host can see.
//
//   const fp_caller_state caller = enter_block_fp_environment();
//   a BLOCK_FP_BOUNDARY function that does the block's arithmetic
//   leave_block_fp_environment(caller);
//
// The arithmetic lives in a function that is not inlined into the entry, so
// that the compiler cannot move any of it before the mode is set or after the
// caller's is restored.
//
// What is saved and set, per target:
//   x86-64, 32-bit x86 (SSE2)  MXCSR, control and status: saved, set to the
//                              block's mode, restored whole.
//   x87 (32-bit x86, whose calling convention returns doubles in st(0), and
//   MinGW-w64 on both widths, whose sin and cos use fsincos)
//                              the control word (precision, rounding, masks)
//                              and the exception flags of the status word;
//                              the condition codes are not part of the
//                              caller's state.
//   aarch64                    FPCR and FPSR, restored whole.
//   any other target           <cfenv>: feholdexcept, then round to nearest;
//                              fesetenv restores. The standard interface
//                              knows no flush-to-zero: those targets keep the
//                              caller's.
//
// Cost. MXCSR is written on entry and on return whatever the caller's mode:
// a write costs less than reading the register back to test whether it is
// needed (the read waits for the stored value; see docs/platforms.md), so
// there is one path, the same for every caller. The x87 control word
// likewise; its flags are read on entry and on return and cleared only when
// the block raised one the caller had not (fsincos raises inexact). On
// aarch64, where writing FPCR is the expensive part, FPCR is written only
// when the caller's differs from the block's and FPSR only when the block
// changed it.
//
// Compiled with DQ_FP_GUARD=0 (a library variant for the benchmark and for
// the control test that shows the modes take effect without the guard), the
// entry and leave do nothing and the boundary allows inlining.
#pragma once

#include <cstdint>

#if !defined(DQ_FP_GUARD)
#define DQ_FP_GUARD 1
#endif

#if DQ_FP_GUARD && (defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86))
#define BLOCK_FP_MXCSR 1
#include <xmmintrin.h>
// GNU inline assembly; MSVC's libraries use SSE2 and leave the x87 unit alone.
#if defined(__GNUC__) && (defined(__i386__) || (defined(_WIN32) && defined(__x86_64__)))
#define BLOCK_FP_X87 1
#endif
#elif DQ_FP_GUARD && defined(__aarch64__)
#define BLOCK_FP_AARCH64 1
#elif DQ_FP_GUARD
#define BLOCK_FP_CFENV 1
#include <cfenv>
#endif

#if !DQ_FP_GUARD
#define BLOCK_FP_BOUNDARY inline
#elif defined(_MSC_VER)
#define BLOCK_FP_BOUNDARY __declspec(noinline)
#else
#define BLOCK_FP_BOUNDARY __attribute__((noinline))
#endif

namespace block {

#if defined(BLOCK_FP_MXCSR)
// MXCSR, the SSE control and status register.
constexpr std::uint32_t MXCSR_FLAGS = 0x003F;        // bits 0-5: sticky flags invalid, denormal, divide-by-zero,
                                                     // overflow, underflow, inexact
constexpr std::uint32_t MXCSR_DENORMALS_ARE_ZERO = 0x0040;  // bit 6: subnormal operands read as zero
constexpr std::uint32_t MXCSR_EXCEPTION_MASKS = 0x1F80;     // bits 7-12: the six exceptions masked
constexpr std::uint32_t MXCSR_ROUNDING = 0x6000;     // bits 13-14: 00 nearest, 01 down, 10 up, 11 toward zero
constexpr std::uint32_t MXCSR_FLUSH_TO_ZERO = 0x8000;  // bit 15: subnormal results become zero
// The block's mode: every exception masked, round to nearest, no DAZ, no
// FTZ, no flags.
constexpr std::uint32_t MXCSR_BLOCK_MODE = MXCSR_EXCEPTION_MASKS;
#endif

#if defined(BLOCK_FP_X87)
// The x87 control word.
constexpr std::uint16_t X87_EXCEPTION_MASKS = 0x003F;  // bits 0-5: the six exceptions masked
constexpr std::uint16_t X87_RESERVED_ONE = 0x0040;     // bit 6: reads as one
constexpr std::uint16_t X87_PRECISION = 0x0300;        // bits 8-9: 00 single, 10 double, 11 extended
constexpr std::uint16_t X87_PRECISION_DOUBLE = 0x0200;
constexpr std::uint16_t X87_PRECISION_EXTENDED = 0x0300;
constexpr std::uint16_t X87_ROUNDING = 0x0C00;         // bits 10-11: 00 nearest
// The block's x87 mode: every exception masked and round to nearest, in the
// platform's default precision: double on Windows (which Wine does not set),
// extended elsewhere. (fsincos and fprem ignore the precision control.)
#if defined(_WIN32)
constexpr std::uint16_t X87_BLOCK_CONTROL = X87_PRECISION_DOUBLE | X87_RESERVED_ONE | X87_EXCEPTION_MASKS;
#else
constexpr std::uint16_t X87_BLOCK_CONTROL = X87_PRECISION_EXTENDED | X87_RESERVED_ONE | X87_EXCEPTION_MASKS;
#endif
// The x87 status word.
constexpr std::uint16_t X87_STATUS_FLAGS = 0x00FF;   // bits 0-5: exception flags, 6: stack fault, 7: error summary
constexpr std::uint16_t X87_ERROR_SUMMARY = 0x0080;  // bit 7: an unmasked exception is pending
// fnstenv's 28-byte image: seven 32-bit fields, the control word first, then the status word.
constexpr int X87_ENVIRONMENT_FIELDS = 7;
constexpr int X87_ENV_CONTROL = 0;
constexpr int X87_ENV_STATUS = 1;
#endif

#if defined(BLOCK_FP_AARCH64)
// FPCR, the control register: trap enables (bits 8-12, 15), rounding (22-23),
// flush-to-zero (24), default NaN (25); zero is the IEEE default.
constexpr std::uint64_t FPCR_BLOCK_MODE = 0;  // no traps, round to nearest, subnormals kept
#endif

struct fp_caller_state {
#if defined(BLOCK_FP_MXCSR)
    std::uint32_t mxcsr;         // the caller's MXCSR, control and status
#endif
#if defined(BLOCK_FP_X87)
    std::uint16_t x87_control;   // the caller's x87 control word
    std::uint16_t x87_status;    // the caller's x87 status word; its flags are restored
#endif
#if defined(BLOCK_FP_AARCH64)
    std::uint64_t fpcr;          // the caller's FPCR
    std::uint64_t fpsr;          // the caller's FPSR, with its cumulative flags
#endif
#if defined(BLOCK_FP_CFENV)
    std::fenv_t environment;     // the caller's environment, flags included
#endif
#if !DQ_FP_GUARD
    char unused;                 // nothing is saved
#endif
};

#if defined(BLOCK_FP_MXCSR)
#if defined(__GNUC__)
// Straight between MXCSR and memory: the saved value is not read back into
// a register, which would wait for the store.
inline void mxcsr_save(std::uint32_t& to)
{
    __asm__ __volatile__("stmxcsr %0" : "=m"(to) : : "memory");
}

inline void mxcsr_load(const std::uint32_t& from)
{
    __asm__ __volatile__("ldmxcsr %0" : : "m"(from) : "memory");
}
#else
inline void mxcsr_save(std::uint32_t& to)
{
    to = _mm_getcsr();
}

inline void mxcsr_load(const std::uint32_t& from)
{
    _mm_setcsr(from);
}
#endif
#endif

#if defined(BLOCK_FP_X87)
inline void x87_save_control(std::uint16_t& to)
{
    __asm__ __volatile__("fnstcw %0" : "=m"(to) : : "memory");
}

inline void x87_load_control(const std::uint16_t& from)
{
    __asm__ __volatile__("fldcw %0" : : "m"(from) : "memory");
}

inline std::uint16_t x87_read_status()
{
    std::uint16_t sw;
    __asm__ __volatile__("fnstsw %0" : "=a"(sw) : : "memory");
    return sw;
}

inline void x87_clear_flags()
{
    __asm__ __volatile__("fnclex" : : : "memory");
}

// Loads the caller's control word and exception flags in one go (fldenv
// raises nothing itself, whatever the flags and masks it loads).
inline void x87_restore(std::uint16_t control, std::uint16_t status)
{
    std::uint32_t env[X87_ENVIRONMENT_FIELDS];
    __asm__ __volatile__("fnstenv %0" : "=m"(env) : : "memory");
    env[X87_ENV_CONTROL] = control;
    env[X87_ENV_STATUS] = (env[X87_ENV_STATUS] & ~std::uint32_t{X87_STATUS_FLAGS}) | (status & X87_STATUS_FLAGS);
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");
}
#endif

#if defined(BLOCK_FP_AARCH64)
inline std::uint64_t aarch64_read_fpcr()
{
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
}

inline void aarch64_write_fpcr(std::uint64_t v)
{
    __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory");
}

inline std::uint64_t aarch64_read_fpsr()
{
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(v) : : "memory");
    return v;
}

inline void aarch64_write_fpsr(std::uint64_t v)
{
    __asm__ __volatile__("msr fpsr, %0" : : "r"(v) : "memory");
}
#endif

// Saves the caller's state and sets the block's mode.
inline fp_caller_state enter_block_fp_environment()
{
    fp_caller_state caller{};
#if defined(BLOCK_FP_MXCSR)
    mxcsr_save(caller.mxcsr);
    mxcsr_load(MXCSR_BLOCK_MODE);
#endif
#if defined(BLOCK_FP_X87)
    x87_save_control(caller.x87_control);
    caller.x87_status = x87_read_status();
    if ((caller.x87_status & X87_ERROR_SUMMARY) != 0) {
        // A pending unmasked exception of the caller's would trap on the
        // load of the control word; its flags come back on return.
        x87_clear_flags();
    }
    x87_load_control(X87_BLOCK_CONTROL);
#endif
#if defined(BLOCK_FP_AARCH64)
    caller.fpcr = aarch64_read_fpcr();
    caller.fpsr = aarch64_read_fpsr();
    if (caller.fpcr != FPCR_BLOCK_MODE) {
        aarch64_write_fpcr(FPCR_BLOCK_MODE);
    }
#endif
#if defined(BLOCK_FP_CFENV)
    // Saves the environment, clears the flags and masks every exception.
    std::feholdexcept(&caller.environment);
    std::fesetround(FE_TONEAREST);
#endif
    return caller;
}

// Restores exactly the caller's mode and flags.
inline void leave_block_fp_environment(const fp_caller_state& caller)
{
#if defined(BLOCK_FP_MXCSR)
    mxcsr_load(caller.mxcsr);
#endif
#if defined(BLOCK_FP_X87)
    const std::uint16_t status = x87_read_status();
    if (((status ^ caller.x87_status) & X87_STATUS_FLAGS) == 0) {
        x87_load_control(caller.x87_control);
    } else if ((caller.x87_status & X87_STATUS_FLAGS) == 0) {
        x87_clear_flags();
        x87_load_control(caller.x87_control);
    } else {
        x87_restore(caller.x87_control, caller.x87_status);
    }
#endif
#if defined(BLOCK_FP_AARCH64)
    if (aarch64_read_fpsr() != caller.fpsr) {
        aarch64_write_fpsr(caller.fpsr);
    }
    if (caller.fpcr != FPCR_BLOCK_MODE) {
        aarch64_write_fpcr(caller.fpcr);
    }
#endif
#if defined(BLOCK_FP_CFENV)
    std::fesetenv(&caller.environment);
#endif
#if !DQ_FP_GUARD
    (void)caller;
#endif
}

}  // namespace block
