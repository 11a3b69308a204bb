#pragma once

#include <functional>
#include <memory>

// A request from outside to end the panel, as the system's own words for it
// come (os::EndRequests: SIGTERM, SIGHUP and SIGINT on Linux; the console's
// events and the session's end on Windows). While this object lives, such a
// request runs onTerminate on the UI thread, from its event loop; the
// system's handler itself only wakes the loop. The previous handling comes
// back when it goes.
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
