// The controls of the floating-point unit that change the host's own
// arithmetic (rounding, subnormals flushed or read as zero, exceptions that
// trap), read and written straight, for a check around every call of the
// block: a block that leaves them changed gets them back as the host had
// them, and is named in a warning. The sticky flags are not compared.
//
//   x86-64, x86 (SSE2)  MXCSR without its flags, and the x87 control word
//   aarch64             FPCR
//   any other target    the rounding mode (<cfenv>)
//
// A read is one instruction each (stmxcsr, fnstcw; mrs). The port reads
// the host's controls once and compares after every call: about 5 ns a
// call on x86-64 (converter_bench, BM_port_call against
// BM_port_call_without_fp_check).
#pragma once

#include <cstdint>

#if !(defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#include <cfenv>
#endif

namespace host {

struct fp_control {
#if defined(__x86_64__) || defined(__i386__)
    std::uint32_t mxcsr = 0;
    std::uint16_t x87 = 0;
#elif defined(__aarch64__)
    std::uint64_t fpcr = 0;
#else
    int rounding = 0;
#endif
};

#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint32_t MXCSR_STICKY_FLAGS = 0x003F;  // bits 0-5: raised exceptions, not controls
#endif

inline fp_control read_fp_control()
{
    fp_control c;
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("stmxcsr %0" : "=m"(c.mxcsr) : : "memory");
    __asm__ __volatile__("fnstcw %0" : "=m"(c.x87) : : "memory");
#elif defined(__aarch64__)
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(c.fpcr) : : "memory");
#else
    c.rounding = std::fegetround();
#endif
    return c;
}

inline bool same_fp_control(const fp_control& a, const fp_control& b)
{
#if defined(__x86_64__) || defined(__i386__)
    return ((a.mxcsr ^ b.mxcsr) & ~MXCSR_STICKY_FLAGS) == 0 && a.x87 == b.x87;
#elif defined(__aarch64__)
    return a.fpcr == b.fpcr;
#else
    return a.rounding == b.rounding;
#endif
}

inline void write_fp_control(const fp_control& c)
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("fldcw %0" : : "m"(c.x87) : "memory");
    __asm__ __volatile__("ldmxcsr %0" : : "m"(c.mxcsr) : "memory");
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(c.fpcr) : "memory");
#else
    std::fesetround(c.rounding);
#endif
}

}  // namespace host
