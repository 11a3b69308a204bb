#include "link/TcpSettings.h"

std::shared_ptr<TcpClient> NewLinkClient(const TcpSettings &tcpc, TcpClient::Notify onConnected,
                                         TcpClient::Notify onDisconnected, TrafficLog *log)
{
    auto client = std::make_shared<TcpClient>(log);
    client->ConnectTimeout = tcpc.ConnectTimeout.load();
    client->SetHost(tcpc.Host());
    client->Port = tcpc.Port.load();
    client->ReadTimeout = tcpc.ReadTimeout.load();
    client->OnConnected = std::move(onConnected);
    client->OnDisconnected = std::move(onDisconnected);
    client->UseNagle = tcpc.UseNagle.load();
    client->NoHostText = tcpc.NoHostText;
    return client;
}
