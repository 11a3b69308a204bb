#pragma once

// Whether standard error is a terminal (on Windows a console), where the
// progress line is redrawn in place; elsewhere it is written as plain lines.
bool ErrorIsTerminal();
