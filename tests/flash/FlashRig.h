#pragma once

// Runs kelo-flash's whole run in-process, in a folder of its own, and keeps
// what it printed. Shared by the uploader's tests.

#include "flash/upload/UploadRun.h"
#include "link/TransferFrames.h"
#include "support/LoopbackDevice.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

// Image bytes that are never 0xFF, so padding could not pass for them.
inline QByteArray ImageOf(qsizetype size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        image[i] = char((i * 31 + 7) % 251);
    return image;
}

// Limits short enough for a test of a time-out, long enough for a busy machine.
inline FlashTiming ShortTiming()
{
    FlashTiming timing;
    timing.limits.replyTimeoutMs = 1500;
    timing.limits.clearingTimeoutMs = 1500;
    timing.limits.clearingTickMs = 100;
    timing.versionWaitMs = 3000;
    timing.verifyWaitMs = 3000;
    return timing;
}

struct FlashResult
{
    int code = -1;
    QString out;
    QString err;

    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QString last() const
    {
        const QStringList lines = outLines();
        return lines.isEmpty() ? QString() : lines.constLast();
    }
};

class FlashRig
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QString writeImage(const QByteArray &image, const QString &name = QStringLiteral("IMAGE.BIN"))
    {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(image);
        return f.fileName();
    }

    FlashOptions options(int port, const QString &image) const
    {
        FlashOptions o;
        o.host = "127.0.0.1";
        o.port = port;
        o.imagePath = QFile::encodeName(image).toStdString();
        return o;
    }

    FlashResult run(const FlashOptions &options, const FlashTiming &timing = {},
                    std::function<bool()> interrupted = {}, bool terminal = false) const
    {
        FlashResult result;
        std::mutex mutex; // several devices' threads write, as to main's streams
        FlashIo io;
        io.out = [&](std::string_view text) {
            const std::lock_guard<std::mutex> lock(mutex);
            result.out += QString::fromUtf8(text.data(), qsizetype(text.size()));
        };
        io.err = [&](std::string_view text) {
            const std::lock_guard<std::mutex> lock(mutex);
            result.err += QString::fromUtf8(text.data(), qsizetype(text.size()));
        };
        io.terminal = terminal;
        io.interrupted = std::move(interrupted);
        result.code = RunUpload(options, io, timing);
        return result;
    }

private:
    QTemporaryDir m_dir;
};

// A device on a LoopbackDevice that takes uploads as the real one does:
// it acknowledges the size frame and each block, and reports its version
// after ConnectNotice. What it does once the last block has come again is
// the test's: the `repeated` hook runs on the device's thread.
class UploadDevice
{
public:
    // version: the byte each ConnectNotice is answered with; -1 for none.
    explicit UploadDevice(int version)
        : m_version(version)
    {
        m_device.setFrameHandler([this](LoopbackDevice &device, const TBytes &frame) { onFrame(device, frame); });
    }

    LoopbackDevice &device() { return m_device; }
    int port() const { return m_device.port(); }
    void setVersion(int version) { m_version = version; }
    std::function<void(LoopbackDevice &)> repeated;

    static TBytes versionReport(std::uint8_t version) { return {13, 255, version}; }

private:
    void onFrame(LoopbackDevice &device, const TBytes &frame)
    {
        if (frame.size() == 3 && frame[1] == 18) {
            if (m_version >= 0)
                device.send(versionReport(std::uint8_t(m_version.load())));
        } else if (frame.size() == 5) {
            m_size = std::size_t(frame[1]) | std::size_t(frame[2]) << 8 | std::size_t(frame[3]) << 16 |
                     std::size_t(frame[4]) << 24;
            m_blocks = 0;
            device.send(LoopbackDevice::reply(0));
        } else if (frame.size() == Transfer::BlockSize) {
            const std::size_t due = (m_size + Transfer::BlockPayload - 1) / Transfer::BlockPayload;
            if (++m_blocks <= due)
                device.send(LoopbackDevice::reply(0));
            else if (repeated)
                repeated(device);
        }
    }

    LoopbackDevice m_device;
    std::atomic<int> m_version;
    std::size_t m_size = 0;
    std::size_t m_blocks = 0;
};
