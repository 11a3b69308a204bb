#include "link/HostLookup.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

class HostLookup::Pending
{
public:
    std::string host;
    bool done = false; // under the lookups' lock
    Result result{};
    std::thread thread;
};

namespace {

// Every lookup of the process that has not been collected yet, by name.
struct Lookups
{
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, std::shared_ptr<HostLookup::Pending>> byHost;
    int running = 0;

    // At exit: waits for those still asking, which the resolver bounds.
    ~Lookups()
    {
        std::map<std::string, std::shared_ptr<HostLookup::Pending>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(byHost);
        }
        for (auto &[host, pending] : left)
            pending->thread.join();
    }

    // Under the lock: joins and drops the ended lookups of other names; their
    // answers are stale by the time anyone asks again.
    void collect(const std::string &keep)
    {
        for (auto it = byHost.begin(); it != byHost.end();) {
            if (it->second->done && it->first != keep) {
                it->second->thread.join(); // it has ended, bar its return
                it = byHost.erase(it);
            } else {
                ++it;
            }
        }
    }
};

Lookups &lookups()
{
    static Lookups all;
    return all;
}

} // namespace

HostLookup::HostLookup() = default;

HostLookup::~HostLookup() = default;

std::optional<HostLookup::Result> HostLookup::Await(const std::string &host, Clock::time_point deadline,
                                                    const Resolver &resolver)
{
    Lookups &all = lookups();
    std::unique_lock lock(all.mutex);
    all.collect(host);

    if (m_givenUp && m_givenUp->host != host) {
        const std::shared_ptr<Pending> earlier = m_givenUp;
        if (!all.ended.wait_until(lock, deadline, [&] { return earlier->done; }))
            return std::nullopt;
        m_givenUp.reset();
        all.collect(host);
    }

    std::shared_ptr<Pending> pending;
    if (const auto it = all.byHost.find(host); it != all.byHost.end()) {
        pending = it->second;
    } else {
        pending = std::make_shared<Pending>();
        pending->host = host;
        // Listed only once its thread runs; one that cannot start throws std::system_error.
        pending->thread = std::thread([pending, resolver, &all] {
            std::uint32_t found = 0;
            const int rc = resolver(pending->host, found);
            {
                std::lock_guard done(all.mutex);
                pending->result = {rc, found};
                pending->done = true;
                --all.running;
            }
            all.ended.notify_all();
        });
        ++all.running;
        all.byHost.emplace(host, pending);
    }
    if (!all.ended.wait_until(lock, deadline, [&] { return pending->done; })) {
        m_givenUp = pending;
        return std::nullopt;
    }
    m_givenUp.reset();
    // Taken once: the next attempt asks the resolver afresh.
    const auto it = all.byHost.find(host);
    if (it != all.byHost.end() && it->second == pending) {
        pending->thread.join();
        all.byHost.erase(it);
    }
    return pending->result;
}

int HostLookup::Running()
{
    Lookups &all = lookups();
    std::lock_guard lock(all.mutex);
    return all.running;
}
