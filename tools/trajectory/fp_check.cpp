/*
 * Runs the block's call sequences once in each selected floating-point mode and compares the
 * digests with the default mode's. A hook built for each mode wraps every host call, sets the mode
 * around it and can compare the state found afterwards with the state set. Both checks take the
 * host state from the first selected mode and the reference digest from the default mode's pass,
 * so the default mode has to come first. The controller entry and the trap handlers have no
 * context argument and work through globals, so only one run may be active at a time.
 */
#include "fp_check.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "dq_controller.h"
#include "tools/fp_modes/fp_modes.h"
#include "trajectory.h"
#include "worked_sequence.h"

namespace trajectory {

namespace {

// One host call, forwarded from inside the mode.
struct forward_call {
    loader::simuser_fn entry;
    double sim_time;
    double time_step;
    double* inputs;
    double* outputs;
};

// Restores the typed arguments from the context pointer. The context must point to a forward_call
// that is still alive; mode_hook keeps one on its stack for the length of the call.
void forward(void* context)
{
    const forward_call* c = static_cast<const forward_call*>(context);
    c->entry(c->sim_time, c->time_step, c->inputs, c->outputs);
}

// What the host found after its calls in one mode.
struct state_check {
    // Also selects the sticky-flag pattern of the next call, so the patterns run on from the
    // worked sequence into the standard sequence when both use the same state_check.
    unsigned long calls = 0;
    unsigned long changed = 0;  // calls after which the state differed from what was set
    // Written only while changed is still 0, and numbered from 1: a change found after the very
    // first call reads "call 1".
    std::string first;          // the first of them
};

// Every call in mode m, the sticky flags in turn none, one and all; with
// verify, the state after each call is compared with the state set.
call_hook mode_hook(const fp_modes::mode& m, const fp_modes::fp_state& host, state_check& check, bool verify)
{
    // m and check are captured by reference and must outlive the hook, while host is copied. The
    // counts therefore end up in the caller's state_check, where they are read after the run.
    return [&m, host, &check, verify](loader::simuser_fn entry, double sim_time, double time_step, double* inputs,
                                      double* outputs) {
        // calls still holds the number of finished calls here, so the first call gets pattern 0
        // and the second pattern 1. Incrementing it earlier would shift the patterns and the call
        // number in the message.
        const fp_modes::fp_state set = fp_modes::with_flags(m.state, fp_modes::pattern_for_call(check.calls));
        forward_call call{entry, sim_time, time_step, inputs, outputs};
        const fp_modes::fp_state found = fp_modes::call_in_mode(set, host, forward, &call);
        // Without verify the calls are counted but their states are not compared; check_fp_control
        // uses it that way because it judges by the digest or the trap alone.
        if (verify && found != set) {
            if (check.changed == 0) {
                check.first = "call " + std::to_string(check.calls + 1) + ": set " + fp_modes::describe(set) +
                              ", found " + fp_modes::describe(found);
            }
            ++check.changed;
        }
        ++check.calls;
    };
}

// The instance that controller_entry calls: the sequence's host calls reach
// dq_controller_step through an entry of simuser's form.
dq_controller* current_instance = nullptr;

// An entry of simuser's form has no parameter for an instance, so it is taken from
// current_instance. fresh_controller must have run before the first call.
void controller_entry(double sim_time, double time_step, double* inputs, double* outputs)
{
    dq_controller_step(current_instance, sim_time, time_step, inputs, outputs);
}

// A new instance for every segment (the last one is left to the process's end).
loader::simuser_fn fresh_controller()
{
    // The old instance is destroyed before the new one is created, so no controller state passes
    // from one segment to the next. In the first segment the pointer is still null.
    dq_controller_destroy(current_instance);
    current_instance = dq_controller_create();
    if (current_instance == nullptr) {
        throw std::runtime_error("dq_controller_create failed");
    }
    return controller_entry;
}

// Keeps the default mode even when another one is named, because its digest and state are the
// reference. found turns true for an empty name or an exact match; unsupported is filled by
// host_modes for the caller to print.
std::vector<fp_modes::mode> selected_modes(const std::string& only_mode, std::vector<std::string>& unsupported,
                                           bool& found)
{
    const std::vector<fp_modes::mode> all = fp_modes::host_modes(unsupported);
    std::vector<fp_modes::mode> chosen;
    found = only_mode.empty();
    for (const fp_modes::mode& m : all) {
        if (only_mode.empty() || m.name == "default" || m.name == only_mode) {
            chosen.push_back(m);
        }
        if (m.name == only_mode) {
            found = true;
        }
    }
    return chosen;
}

// Separates a mode that exists but cannot be set here (SKIPPED) from a name that is not known at
// all (2, with the list of valid names).
int unknown_mode(const std::string& only_mode)
{
    std::vector<std::string> unsupported;
    const std::vector<fp_modes::mode> modes = fp_modes::host_modes(unsupported);
    for (const std::string& u : unsupported) {
        // The colon is part of the comparison, so a name matches only as a whole: "ab" finds "ab:
        // reason" but not "abc: reason".
        if (u.compare(0, only_mode.size() + 1, only_mode + ":") == 0) {
            std::printf("skipped: %s\n", u.c_str());
            return SKIPPED;
        }
    }
    std::fprintf(stderr, "dq_trajectory: no floating-point mode '%s' here; the modes are:", only_mode.c_str());
    for (const fp_modes::mode& m : modes) {
        std::fprintf(stderr, " %s", m.name.c_str());
    }
    std::fprintf(stderr, "\n");
    return 2;
}

void print_unsupported(const std::vector<std::string>& unsupported)
{
    for (const std::string& u : unsupported) {
        std::printf("not set here: %s\n", u.c_str());
    }
}

std::string hex_digest(std::uint64_t digest)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

// A signal handler receives only the signal number, so the name is left here. It points into the
// mode list of check_fp_control, which stays alive during the run.
const char* trap_mode_name = "";

// Ends the process with status 0, because in the control run the trap is the expected result.
// Returning is no option: after a SIGFPE raised by a computation the behaviour would be undefined.
// The flush comes first since _Exit need not write out buffered output.
extern "C" void on_trap(int)
{
    std::printf("%-18s the block trapped (a floating-point exception), as it must without the guard\n",
                trap_mode_name);
    std::fflush(stdout);
    std::_Exit(0);
}

#if defined(_WIN32)
// Windows reports the exceptions of 32-bit SSE code as "multiple traps",
// which the C runtime does not turn into SIGFPE: caught here first.
constexpr DWORD FLOAT_EXCEPTION_CODES[] = {
    EXCEPTION_FLT_DENORMAL_OPERAND, EXCEPTION_FLT_DIVIDE_BY_ZERO, EXCEPTION_FLT_INEXACT_RESULT,
    EXCEPTION_FLT_INVALID_OPERATION, EXCEPTION_FLT_OVERFLOW,      EXCEPTION_FLT_STACK_CHECK,
    EXCEPTION_FLT_UNDERFLOW,        0xC00002B4 /* STATUS_FLOAT_MULTIPLE_FAULTS */,
    0xC00002B5 /* STATUS_FLOAT_MULTIPLE_TRAPS */};

// on_trap does not return, so a listed code ends the process here. Other exceptions are passed on
// to the next handler.
LONG WINAPI on_windows_exception(EXCEPTION_POINTERS* info)
{
    for (DWORD code : FLOAT_EXCEPTION_CODES) {
        if (info->ExceptionRecord->ExceptionCode == code) {
            on_trap(0);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

// Flushes the table lines printed so far before a trap can end the process, then installs the
// handlers. They are not removed again, so this belongs directly before the run that is meant to
// trap.
void catch_traps()
{
    std::fflush(stdout);
    std::signal(SIGFPE, on_trap);
#if defined(_WIN32)
    AddVectoredExceptionHandler(1, on_windows_exception);
#endif
}

}  // namespace

int check_fp_modes(const std::string& block_path, const std::string& only_mode, bool with_controller)
{
    std::vector<std::string> unsupported;
    bool found = false;
    const std::vector<fp_modes::mode> modes = selected_modes(only_mode, unsupported, found);
    if (!found) {
        return unknown_mode(only_mode);
    }
    // Relies on the first selected mode being the host's own state; every hook below receives it
    // as the state outside the call.
    const fp_modes::fp_state host = modes.front().state;
    std::printf("floating-point modes: host state %s; every call made in the mode, the host's sticky flags "
                "in turn none, divide-by-zero only and all\n",
                fp_modes::describe(host).c_str());
    std::printf("%-18s %-15s %-16s  %s\n", "mode", "worked sequence", "digest", "host state after every call");
    std::uint64_t default_digest = 0;
    int failed = 0;
    for (const fp_modes::mode& m : modes) {
        state_check check;
        const call_hook hook = mode_hook(m, host, check, true);
        const bool worked = check_worked_sequence(block_path, hook, true);
        const std::uint64_t digest = run(block_path, standard_sequence(), nullptr, hook);
        // Has to happen before another mode is compared, as default_digest is 0 until then. The
        // default mode's own comparison is true by construction, so that pass is really tested by
        // the worked sequence and the state check.
        if (m.name == "default") {
            default_digest = digest;
        }
        const bool same = digest == default_digest;
        const std::string state = check.changed == 0
                                      ? "unchanged (" + std::to_string(check.calls) + " calls)"
                                      : "CHANGED after " + std::to_string(check.changed) + " calls";
        std::printf("%-18s %-15s %-16s  %s\n", m.name.c_str(), worked ? "bit for bit" : "MISMATCH",
                    hex_digest(digest).c_str(), state.c_str());
        if (!same) {
            std::fprintf(stderr, "dq_trajectory: mode '%s' (%s) gives digest %s, the default mode %s\n",
                         m.name.c_str(), m.description.c_str(), hex_digest(digest).c_str(),
                         hex_digest(default_digest).c_str());
        }
        if (check.changed != 0) {
            std::fprintf(stderr, "dq_trajectory: mode '%s': the block changed the host's state, first at %s\n",
                         m.name.c_str(), check.first.c_str());
        }
        // A mode counts once however many of its three checks fail, which keeps failed comparable
        // with runs below.
        if (!worked || !same || check.changed != 0) {
            ++failed;
        }
    }
    if (with_controller) {
        std::printf("the call sequence through dq_controller_step, a new instance for each segment:\n");
        for (const fp_modes::mode& m : modes) {
            state_check check;
            // The reference is still the digest from the block's own default run, so this pass
            // shows that dq_controller_step and the block agree, not merely that the controller
            // agrees with itself across modes.
            const std::uint64_t digest = run_on(fresh_controller, standard_sequence(), nullptr,
                                                mode_hook(m, host, check, true));
            const std::string state = check.changed == 0
                                          ? "unchanged (" + std::to_string(check.calls) + " calls)"
                                          : "CHANGED after " + std::to_string(check.changed) + " calls";
            std::printf("%-18s %-15s %-16s  %s\n", m.name.c_str(), "-", hex_digest(digest).c_str(), state.c_str());
            if (digest != default_digest) {
                std::fprintf(stderr, "dq_trajectory: dq_controller_step in mode '%s' gives digest %s, the block %s\n",
                             m.name.c_str(), hex_digest(digest).c_str(), hex_digest(default_digest).c_str());
            }
            if (check.changed != 0) {
                std::fprintf(stderr, "dq_trajectory: dq_controller_step in mode '%s' changed the host's state, first "
                             "at %s\n",
                             m.name.c_str(), check.first.c_str());
            }
            if (digest != default_digest || check.changed != 0) {
                ++failed;
            }
        }
    }
    print_unsupported(unsupported);
    // With the controller each mode runs twice and can fail twice: 5 modes give 10 runs.
    const std::size_t runs = modes.size() * (with_controller ? 2 : 1);
    if (failed != 0) {
        std::printf("fp modes: %d of %zu runs FAIL\n", failed, runs);
        return 1;
    }
    std::printf("fp modes: %zu modes%s, every one gives the default mode's bits and leaves the host's state as "
                "it was\n",
                modes.size(), with_controller ? ", simuser and dq_controller_step" : "");
    return 0;
}

int check_fp_control(const std::string& block_path, const std::string& only_mode)
{
    std::vector<std::string> unsupported;
    bool found = false;
    const std::vector<fp_modes::mode> modes = selected_modes(only_mode, unsupported, found);
    if (!found) {
        return unknown_mode(only_mode);
    }
    const fp_modes::fp_state host = modes.front().state;
    std::printf("floating-point modes without the guard: host state %s\n", fp_modes::describe(host).c_str());
    std::printf("%-18s %-16s  %s\n", "mode", "digest", "against the default mode");
    std::uint64_t default_digest = 0;
    int failed = 0;
    for (const fp_modes::mode& m : modes) {
        state_check check;
        const call_hook hook = mode_hook(m, host, check, false);
        if (m.traps) {
            // A trap would end the process and lose the remaining modes, so a trapping mode is
            // passed over unless it was named. Passing over it is not counted as a failure.
            if (only_mode != m.name) {
                std::printf("%-18s %-16s  (traps: run it alone with --mode %s)\n", m.name.c_str(), "-",
                            m.name.c_str());
                continue;
            }
            trap_mode_name = m.name.c_str();
            catch_traps();
            // When the trap comes, on_trap ends the process inside this call. Reaching the next
            // line means that nothing trapped, which is the failure case.
            run(block_path, standard_sequence(), nullptr, hook);
            std::printf("%-18s the block did NOT trap\n", m.name.c_str());
            ++failed;
            continue;
        }
        const std::uint64_t digest = run(block_path, standard_sequence(), nullptr, hook);
        if (m.name == "default") {
            default_digest = digest;
        }
        const bool differs = digest != default_digest;
        // Only a mode marked changes_results can fail here, and only by giving the default digest.
        // For an unmarked mode either outcome is printed and accepted.
        const char* verdict = differs ? "differs" : (m.changes_results ? "SAME: the mode has no effect" : "same");
        std::printf("%-18s %-16s  %s\n", m.name.c_str(), hex_digest(digest).c_str(), verdict);
        if (m.changes_results && !differs) {
            ++failed;
        }
    }
    print_unsupported(unsupported);
    if (failed != 0) {
        std::printf("fp control: %d modes FAIL: they do not take effect, so the guarded run proves nothing for them\n",
                    failed);
        return 1;
    }
    std::printf("fp control: every mode that must change the results does so without the guard\n");
    return 0;
}

}  // namespace trajectory
