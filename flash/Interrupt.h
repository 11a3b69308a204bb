#pragma once

// Ctrl+C for the uploader: the first interrupt only asks the upload to stop,
// so it can end between frames, close the link and report. A second one
// within InterruptRepeatMs of the first is the same request (timeout(1) and
// a terminal both signal the whole process group, so two arrive at once); a
// later one ends the process at once, as usual. On Linux SIGINT, on Windows
// the console's Ctrl+C and Ctrl+Break.
inline constexpr int InterruptRepeatMs = 1000;

void InstallInterruptHandler();
bool InterruptRequested();
