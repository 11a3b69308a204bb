#pragma once

#include "link/SilenceLimit.h"

#include <functional>

class QString;
class TF_KELO;
class TrafficLog;

// Creates the four forms in their order: the main form (whose FormCreate
// starts the link), the message, setup and update dialogs. Each instance
// pointer is set before its form's creation handler runs. beforeLink lets a
// test adjust the design-time link settings before the link starts.
void CreateForms(const std::function<void(TF_KELO *)> &beforeLink = {});
// Destroys them: the main form first, whose FormDestroy stops the link.
void DestroyForms();

// The whole run of the panel; always returns the exit code 0. started runs
// once the forms exist, just before the event loop (tests use it). The link
// logs its traffic to log, which the caller owns; null: no log. silenceLimitMs
// is how long the device may stay silent before the link counts as lost (0:
// for ever). A request from outside to end it (SIGTERM, SIGHUP, SIGINT; on
// Windows the console's events and the session's end) ends the run as Close does.
int RunApplication(int argc, char **argv, const std::function<void()> &started = {}, TrafficLog *log = nullptr,
                   int silenceLimitMs = SilenceLimitMs);

// Shows why the panel cannot start in the exception display, for an operator
// who started it from the desktop and sees no standard error.
void ShowStartupFailure(int argc, char **argv, const QString &message);
