#pragma once

class TcpClient;

// The announcement every link-up owes the device: ConnectNotice, in one
// write of the whole frame. Called from the link-up notification, so it runs
// on the thread that connected; throws ESocketError like any write.
void WriteConnectNotice(TcpClient &client);
