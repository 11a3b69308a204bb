#pragma once

class TcpClient;

// The least time between two connection attempts to one device, so a device
// that drops every link at once is not hammered: the panel's reader thread
// and kelo-flash's wait for a restarted device keep it alike.
inline constexpr int ReconnectPauseMs = 111;

// The announcement every link-up owes the device: ConnectNotice, in one
// write of the whole frame. Called from the link-up notification, so it runs
// on the thread that connected; throws ESocketError like any write.
void WriteConnectNotice(TcpClient &client);
