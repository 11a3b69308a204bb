#pragma once

// Shows the device's last reported values: the alive counter and version in
// the setup dialog, the current, the on/off state and the dial in the main
// window. The reader thread's ShowStatus runs it on the UI thread.
void RefreshStatusDisplay();
