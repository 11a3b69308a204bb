#pragma once

// Makes the calling thread, which runs the Qt event loop, the UI thread of
// TThread: hand-overs and queued work from other threads then run from its
// event loop (and from every wait that processes events), woken by an event
// posted to it.
void InstallUiCrossing();
// The other threads' work runs at once again; what is still queued is dropped.
void RemoveUiCrossing();
