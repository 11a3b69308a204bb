#pragma once

#include "link/TcpClient.h"

#include <chrono>
#include <exception>
#include <functional>

class TcpSettings;
class TrafficLog;

// What the link needs of the windows, filled in by the main form when it is
// created. The link calls these and never includes a form.
struct LinkHooks
{
    // The main form is closing: the reader thread leaves the link alone.
    std::function<bool()> Closing;
    // The design-time settings every link client is configured from.
    TcpSettings *TCPC = nullptr;
    // Link-up and link-down notifications of every link client; raised on the
    // thread that connects or disconnects.
    TcpClient::Notify Connected;
    TcpClient::Notify Disconnected;
    // Shows the status values; runs on the UI thread inside the hand-over.
    std::function<void()> ShowStatus;
    // Where every link client and the reader thread log the traffic; may be null.
    TrafficLog *Log = nullptr;
    // The reader thread has ended by an exception and serves the link no
    // more; raised once, on that thread.
    std::function<void(std::exception_ptr error)> ThreadFailed;
    // The reader thread's clock for its time limits; empty: the steady clock.
    // Tests put theirs here.
    std::function<std::chrono::steady_clock::time_point()> Now;
};

// Installed before the reader thread starts, removed after it has ended.
void InstallLinkHooks(LinkHooks hooks);
void RemoveLinkHooks();
const LinkHooks &InstalledLinkHooks();

// A new, unconnected link client configured from the installed settings, with
// the installed notifications and log.
std::shared_ptr<TcpClient> NewHookedLinkClient();
