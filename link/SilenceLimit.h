#pragma once

// How long the device may stay silent before its link counts as lost. Its
// status reports are its alive signal; a device that loses power, a pulled
// cable or a switch that fails closes nothing, so silence is all the panel
// sees of them. The operator may change it (kelo --silence-ms); 0 turns the
// watch off.
inline constexpr int SilenceLimitMs = 3000;
// The shortest limit the operator may set, but 0: a healthy device reports
// several times a second (the simulator every 250 ms), and the link's own
// read time-out is 1000 ms. Shorter, a sound link would drop and reconnect
// between two reports.
inline constexpr int MinSilenceLimitMs = 1000;
