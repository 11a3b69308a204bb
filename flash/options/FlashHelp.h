#pragma once

#include <string>

// kelo-flash --help: the usage, the options, the notes on several devices,
// --info and --scan, and the exit codes of each.
std::string FlashHelpText();
