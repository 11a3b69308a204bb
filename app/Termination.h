#pragma once

#include <functional>
#include <memory>

// A request from outside to end the panel: SIGTERM at logout or shutdown or
// from a service manager (on Windows, the console's close and the session's
// end). While this object lives, such a request runs onTerminate on the UI
// thread, from its event loop; the signal handler itself only wakes the loop.
// The previous handling comes back when it goes.
class TerminationWatch
{
public:
    explicit TerminationWatch(std::function<void()> onTerminate);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch &) = delete;
    TerminationWatch &operator=(const TerminationWatch &) = delete;

private:
    struct Seam;
    std::unique_ptr<Seam> m_seam;
};
