#pragma once

// Event pumping on the UI thread for waits that must keep the window alive.
namespace Events {

// Handles every event that is waiting, then returns at once.
void ProcessMessages();
// Handles the next event, sleeping in the event loop until one arrives.
void HandleMessage();

} // namespace Events
