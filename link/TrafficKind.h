#pragma once

// What one line of the traffic log reports: a frame in one direction, or an event.
enum class TrafficKind {
    Sent,     // a frame the panel wrote
    Received, // a frame the device sent
    Connect,  // a connect attempt, to host:port
    Failed,   // a connect attempt or a write failed, with the system's reason
    Up,       // the link is up
    Closed,   // the device closed the connection
    Reset,    // the device reset the connection
    Down,     // the link was taken down
    Replaced, // the reader thread replaced the client
    Timeout,  // a transfer reply stayed incomplete, or an upload's time limit expired
    Silent,   // no frame from the device for the silence limit: the link counts as lost
    Skipped,  // bytes skipped or cut by the decoder: how many
    Upload,   // an upload started or ended
    Repeated, // lines left out: how often they repeated, over how long
    Log,      // the log's own notes: opened, lines dropped
};

// The column text of a kind: "TX", "RX", "CONNECT", ...; at most 8 characters.
const char *TrafficKindLabel(TrafficKind kind);
