#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Name lookups bounded by the caller's deadline, which the resolver itself
// does not take. Each runs on a thread of its own that is joined, never left
// detached. A caller that stops waiting leaves its lookup running, and the
// next caller asking for that name waits for the same lookup and takes its
// answer. So a name server that hangs costs one thread per name, not one per
// attempt; and the process waits for those still running as it exits, rather
// than letting them run on while it is torn down.
//
//   HostLookup lookup;   // one per client: it has at most one under way
//   if (auto found = lookup.Await(host, deadline, resolver)) ...
class HostLookup
{
public:
    using Clock = std::chrono::steady_clock;
    // The resolver's contract: 0 and the address, or a resolver error code.
    using Resolver = std::function<int(const std::string &host, std::uint32_t &addressNetOrder)>;
    struct Result
    {
        int rc;
        std::uint32_t addressNetOrder;
    };
    class Pending;

    HostLookup();
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Waits until deadline for host's answer: the lookup under way for that
    // name, or a new one with resolver. Before a new one starts, the lookup
    // this object gave up on last must have ended, so that it never has two
    // under way. Empty when no answer came in time.
    std::optional<Result> Await(const std::string &host, Clock::time_point deadline, const Resolver &resolver);

    // Lookups under way in the process, for tests.
    static int Running();

private:
    std::shared_ptr<Pending> m_givenUp; // under the lookups' lock
};
