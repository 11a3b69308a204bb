#include "app/Termination.h"

#include "os/StopSignals.h"

#include <QSocketNotifier>

#include <system_error>

struct TerminationWatch::Seam
{
    std::function<void()> onTerminate;
    std::unique_ptr<os::EndRequests> requests;
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationWatch::TerminationWatch(std::function<void()> onTerminate)
    : m_seam(std::make_unique<Seam>())
{
    m_seam->onTerminate = std::move(onTerminate);
    try {
        m_seam->requests = std::make_unique<os::EndRequests>();
    } catch (const std::system_error &) {
        return; // without it, each request keeps its default: the panel ends at once
    }
    Seam *seam = m_seam.get();
    seam->notifier = std::make_unique<QSocketNotifier>(qintptr(seam->requests->Handle()), QSocketNotifier::Read);
    QObject::connect(seam->notifier.get(), &QSocketNotifier::activated, [seam] {
        seam->requests->Drain();
        if (seam->onTerminate)
            seam->onTerminate();
    });
}

TerminationWatch::~TerminationWatch()
{
    // The notifier first: it watches the requests' socket.
    m_seam->notifier.reset();
    m_seam->requests.reset();
}
