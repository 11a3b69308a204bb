#pragma once

#include "link/Decoder.h"

class TrafficLog;

// hooks with the traffic log's lines added: each status frame and transfer
// reply received, and the bytes the decoder skipped. A line is written only
// while the log is open; with no log the hooks stay as they are.
DecoderHooks LoggingDecoderHooks(TrafficLog *log, DecoderHooks hooks);
