#include "flash/output/FlashReport.h"

#include "flash/output/JsonWriter.h"


int PrintReport(const FlashReport &report, bool json, const FlashIo &io)
{
    if (!json) {
        io.out(report.text + "\n");
        return ToInt(report.exit);
    }
    // Members by name: the order scripts rely on.
    JsonObject object;
    object.Integer("attempts", report.attempts)
        .Integer("bytes_sent", report.bytesSent)
        .Integer("exit_code", ToInt(report.exit))
        .Text("host", report.host)
        .Integer("image_size", report.imageSize)
        .Integer("port", report.port)
        .Text("result", report.text)
        .Fixed("seconds", report.seconds, 3);
    if (report.sha256.empty())
        object.Null("sha256"); // no image was read
    else
        object.Text("sha256", report.sha256);
    object.Integer("version_after", report.versionAfter).Integer("version_before", report.versionBefore);
    io.out(object.Json() + "\n");
    return ToInt(report.exit);
}
