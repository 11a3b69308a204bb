/*
 * Announces a new link by sending 13, 18, 0.
 */
#include "link/LinkUp.h"

#include "link/Frames.h"
#include "link/TcpClient.h"

void WriteConnectNotice(TcpClient &client)
{
    const TBytes frame = ConnectNotice();
    client.Write(frame, frame.size(), 0);
}
