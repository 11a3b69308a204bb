/*
 * Turns a log line's kind into fixed text, which formatLine pads to eight characters; a longer
 * label would push that line's content out of its column.
 */
#include "link/TrafficKind.h"

const char *TrafficKindLabel(TrafficKind kind)
{
    switch (kind) {
    case TrafficKind::Sent:
        return "TX";
    case TrafficKind::Received:
        return "RX";
    case TrafficKind::Connect:
        return "CONNECT";
    case TrafficKind::Failed:
        return "FAILED";
    case TrafficKind::Up:
        return "UP";
    case TrafficKind::Closed:
        return "CLOSED";
    case TrafficKind::Reset:
        return "RESET";
    case TrafficKind::Down:
        return "DOWN";
    case TrafficKind::Replaced:
        return "REPLACED";
    case TrafficKind::Timeout:
        return "TIMEOUT";
    case TrafficKind::Silent:
        return "SILENT";
    case TrafficKind::Skipped:
        return "SKIPPED";
    case TrafficKind::Upload:
        return "UPLOAD";
    case TrafficKind::Repeated:
        return "REPEATED";
    case TrafficKind::Log:
        return "LOG";
    }
    // Reached only by a value that is no enumerator; without a default case, compilers can warn
    // when a new kind has no label.
    return "?";
}
