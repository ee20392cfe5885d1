/*
 * Turns a crash inside a call of the block into one line of text and an exit status. The
 * constructor prepares the fixed parts of the line, then installs one handler for the crash
 * signals on a stack of its own. The handler reads the call marks to tell the block's crashes from
 * others: for the former it writes the line and exits, the rest it hands on with the settings
 * saved at construction. State is file-wide because a signal handler receives no object, which is
 * also why only one guard may live.
 */
#include "host/port/block_call_guard.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/system/cleanup.h"
#include "host/system/signal_lock.h"
#include "loader/signal_name.h"

namespace host {

namespace block_call_detail {
namespace {
call_marks own_marks;
}  // namespace
// Both the handler and the guard's destructor go through this pointer, so marks put here by
// use_call_marks() must stay mapped as long as the guard lives.
call_marks* marks = &own_marks;
}  // namespace block_call_detail

namespace {

// A signal's position in this list also selects its entry in names and previous.
const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
constexpr int CRASH_COUNT = sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0];
// A longer text is cut at 4095 characters; the last byte stays zero.
constexpr std::size_t TEXT_BYTES = 4096;
constexpr std::size_t ALT_STACK_BYTES = 1u << 16;

// Everything the handler writes, made before any crash.
char prefix[TEXT_BYTES];             // "converter_sim: error: the block 'PATH' crashed at t = "
char names[CRASH_COUNT][64];         // " s (simulated) with SIGSEGV (invalid memory access)\n"
struct sigaction previous[CRASH_COUNT];
int exit_code = 1;
int message_fd = STDERR_FILENO;
bool active = false;
char alt_stack[ALT_STACK_BYTES];
stack_t previous_stack;

// Repeats after a partial write and gives up on an error, so a closed descriptor cannot hold up
// the exit.
void put(const char* s)
{
    std::size_t n = std::strlen(s);
    while (n > 0) {
        const ssize_t w = ::write(message_fd, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// t with up to nine decimals, trailing zeros dropped; async-signal-safe.
void put_time(double t)
{
    // The negated test also catches NaN; the upper limit keeps the cast to an integer in range.
    if (!(t >= 0.0) || t >= 1e15) {
        put("?");
        return;
    }
    auto whole = static_cast<std::uint64_t>(t);
    auto frac = static_cast<std::uint64_t>((t - static_cast<double>(whole)) * 1e9 + 0.5);
    // Rounding can carry: 0.9999999999 gives frac = 1000000000, which becomes whole = 1 and prints
    // "1".
    if (frac >= 1000000000u) {
        whole += 1;
        frac -= 1000000000u;
    }
    char buf[40];
    int n = 0;
    char digits[24];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (d > 0) {
        buf[n++] = digits[--d];
    }
    if (frac > 0) {
        buf[n++] = '.';
        int places = 9;
        while (frac % 10 == 0) {
            frac /= 10;
            --places;
        }
        // Filled from the right so that leading zeros survive: 0.01 has frac = 10000000, stripped
        // to 1 with places = 2, and prints "0.01".
        for (int k = places - 1; k >= 0; --k) {
            buf[n + k] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        n += places;
    }
    buf[n] = '\0';
    put(buf);
}

void put_count(long n)
{
    char digits[24];
    int d = 0;
    // Negating in unsigned arithmetic also covers the smallest long, whose positive value a long
    // cannot hold.
    unsigned long u = n < 0 ? 0ul - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
    do {
        digits[d++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    char buf[26];
    int b = 0;
    if (n < 0) {
        buf[b++] = '-';
    }
    while (d > 0) {
        buf[b++] = digits[--d];
    }
    buf[b] = '\0';
    put(buf);
}

// ": an access to output slot 31, 9 slots past the end of the vector, hit
// its guard page" when the fault lies in the pages of a guarded vector.
void put_vector_slot(int sig, const siginfo_t* info)
{
    const loader::guarded_vectors* v = loader::guarded_vectors::current();
    bool output = false;
    long slot = 0;
    if ((sig != SIGSEGV && sig != SIGBUS) || !info || !v || !v->slot_at(info->si_addr, output, slot)) {
        return;
    }
    const long size = output ? DQ_OUTPUT_SLOTS : DQ_INPUT_SLOTS;
    put(output ? ": an access to output slot " : ": an access to input slot ");
    put_count(slot);
    // The count includes the slot hit: in a vector of 23 slots, slot 31 is 31 - 23 + 1 = 9 past
    // the end.
    if (slot >= size) {
        put(", ");
        put_count(slot - size + 1);
        put(slot - size + 1 == 1 ? " slot" : " slots");
        put(" past the end of the vector");
    } else if (slot < 0) {
        put(", before the vector");
    }
    put(", hit its guard page");
}

extern "C" void on_crash(int sig, siginfo_t* info, void* context)
{
    int k = 0;
    while (k < CRASH_COUNT && CRASH_SIGNALS[k] != sig) {
        ++k;
    }
    if (!block_call_detail::marks->in_call || k == CRASH_COUNT) {
        // Not the block's: as if this handler were not there.
        pass_signal_on(k < CRASH_COUNT ? &previous[k] : nullptr, sig, info, context);
        return;
    }
    put(prefix);
    put_time(block_call_detail::marks->call_time);
    put(names[k]);
    put_vector_slot(sig, info);
    put("\n");
    // _exit() runs no destructors or atexit functions, so pending files have to be removed before
    // it.
    remove_pending_now();
    ::_exit(exit_code);
}

}  // namespace

block_call_guard::block_call_guard(const std::string& block_path, int exit_status, int fd)
{
    if (active) {
        throw std::logic_error("one block_call_guard at a time");
    }
    const std::string head = "converter_sim: error: the block '" + block_path + "' crashed at t = ";
    // strncpy fills the rest with zeros, so nothing of an earlier guard's longer path remains.
    std::strncpy(prefix, head.c_str(), TEXT_BYTES - 1);
    for (int k = 0; k < CRASH_COUNT; ++k) {
        const std::string tail = " s (simulated) with " + loader::signal_name(CRASH_SIGNALS[k]);
        std::strncpy(names[k], tail.c_str(), sizeof names[k] - 1);
    }
    exit_code = exit_status;
    message_fd = fd;
    stack_t st{};
    st.ss_sp = alt_stack;
    st.ss_size = sizeof alt_stack;
    ::sigaltstack(&st, &previous_stack);
    // Installed last, when the texts, the descriptor and the alternate stack are ready for a
    // signal that arrives at once. The full mask holds back other blockable signals while the
    // handler runs.
    for (int k = 0; k < CRASH_COUNT; ++k) {
        struct sigaction sa {};
        sa.sa_sigaction = on_crash;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigfillset(&sa.sa_mask);
        ::sigaction(CRASH_SIGNALS[k], &sa, &previous[k]);
    }
    active = true;
}

bool block_call_guard::lock()
{
    return lock_signal_handlers(CRASH_SIGNALS, CRASH_COUNT);
}

block_call_guard::~block_call_guard()
{
    // The handlers go before the alternate stack they run on.
    for (int k = 0; k < CRASH_COUNT; ++k) {
        ::sigaction(CRASH_SIGNALS[k], &previous[k], nullptr);
    }
    ::sigaltstack(&previous_stack, nullptr);
    // An exception thrown out of a call skips the line that clears this mark.
    block_call_detail::marks->in_call = 0;
    active = false;
}

}  // namespace host
