#pragma once

// The UI thread is woken through a Linux eventfd, or else through an event
// posted to it, Qt's own means on any system (chosen on Linux too by building
// with KELO_PORTABLE_WAKE).
#if defined(__linux__) && !defined(KELO_PORTABLE_WAKE)
#define KELO_WAKE_EVENTFD 1
#endif

// Makes the calling thread, which runs the Qt event loop, the UI thread of
// TThread: hand-overs and queued work from other threads then run from its
// event loop (and from every wait that processes events). With the eventfd,
// a wake-up that cannot be made throws std::system_error and installs nothing.
void InstallUiCrossing();
// The other threads' work runs at once again; what is still queued is dropped.
void RemoveUiCrossing();
