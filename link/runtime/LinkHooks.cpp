#include "link/runtime/LinkHooks.h"

#include "link/TcpSettings.h"

#include <stdexcept>

namespace {
LinkHooks installed;
}

void InstallLinkHooks(LinkHooks hooks)
{
    installed = std::move(hooks);
}

void RemoveLinkHooks()
{
    installed = LinkHooks{};
}

const LinkHooks &InstalledLinkHooks()
{
    return installed;
}

std::shared_ptr<TcpClient> NewHookedLinkClient()
{
    if (!installed.TCPC)
        throw std::logic_error("No link settings installed.");
    return NewLinkClient(*installed.TCPC, installed.Connected, installed.Disconnected, installed.Log);
}
