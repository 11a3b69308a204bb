// Linked into the tests of the thread-checked build only.
//
// Qt starts a program with clone(CLONE_VM | CLONE_VFORK): the child runs in
// the parent's memory until it execs. The thread checker hooks clone as if it
// were fork and resets its state for the child, but that state is the
// parent's: from then on the checker ignores the test's main thread (races
// between the windows and the reader thread go unseen) and ends the test when
// it next starts a thread. The child gets its own copy of the memory here
// instead; it still execs before the parent goes on, and the checker handles
// a copy like any fork.
#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    pid_t *parentTid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *childTid = va_arg(rest, pid_t *);
    va_end(rest);

    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    // The checker's own hook, which then passes it on to the C library.
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~CLONE_VM;
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
