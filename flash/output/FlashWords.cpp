#include "flash/output/FlashWords.h"

namespace FlashWords {

std::string Peer(const std::string &host, int port)
{
    return host + ":" + std::to_string(port);
}

std::string CannotConnect(const std::string &peer, const std::string &reason)
{
    return "cannot connect to " + peer + ": " + reason;
}

std::string LinkFailed(const std::string &peer, const std::string &reason)
{
    return "the link to " + peer + " failed: " + reason;
}

} // namespace FlashWords
