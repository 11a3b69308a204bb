#pragma once

// Ctrl+C for the uploader: the first SIGINT only asks the upload to stop, so
// it can end between frames and close the link; a second one ends the
// process at once, as usual.
void InstallInterruptHandler();
bool InterruptRequested();
