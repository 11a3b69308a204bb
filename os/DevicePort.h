#pragma once

// The TCP port a device serves on unless told otherwise. Kept here, the
// lowest layer, because the panel, kelo-flash and kelo-sim all take it as
// their default, and the simulator may include nothing of the protocol's.
inline constexpr int DefaultDevicePort = 55556;
