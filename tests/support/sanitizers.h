// Whether the tests run under AddressSanitizer, whose own handlers of
// SIGSEGV, SIGBUS and SIGFPE report a fault and exit (status 1) where the
// process would otherwise end by the signal.
#pragma once

#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
#define DQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DQ_TEST_ASAN 1
#endif
#endif

namespace testing_support {

// A signal that, passed on to the handler before ours, ends the process
// with AddressSanitizer's report and status 1 instead.
inline bool sanitizer_takes(int sig)
{
#if defined(DQ_TEST_ASAN)
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
    (void)sig;
    return false;
#endif
}

}  // namespace testing_support
