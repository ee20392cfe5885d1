// Keeps the handlers of some signals as they are, for the rest of the
// process's life (and its children's): from lock_signal_handlers() on,
// every attempt to set a handler of those signals fails with EPERM (a
// seccomp filter; asking what the handler is still works). A call of
// another system call ABI than the program's own fails the same way, so
// that the lock cannot be gone around.
//
// The worker locks its crash handlers once they are installed: a block that
// installs its own SIGSEGV handler (and then crashes) meets the host's.
#pragma once

namespace host {

// False where the lock is not available (another architecture, or a kernel
// without seccomp filters); nothing is changed then.
bool lock_signal_handlers(const int* signals, int count);

}  // namespace host
