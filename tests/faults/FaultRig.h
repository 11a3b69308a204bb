#pragma once

// Shared by the fault tests: the panel in-process against the in-process
// device simulator or a loopback device, and the few steps every fault test
// takes (choose an image, run an upload, look at the link).

#include "link/Frames.h"
#include "link/runtime/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "forms/Update.h"
#include "link/TcpClient.h"
#include "platform/Application.h"
#include "sim/SimServer.h"
#include "support/PanelFixture.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// Columns of the fault tests' tables.
Q_DECLARE_METATYPE(SimOptions)
Q_DECLARE_METATYPE(TBytes)

namespace Faults {

constexpr int Wait = 10000; // ms: the longest any single condition is awaited

inline QString linkLabel()
{
    return F_KELO->LConnect->text();
}

inline bool linkUp()
{
    const auto client = LinkClient.get();
    return client && client->Connected();
}

// Image bytes that are never 0xFF, so padding cannot pass for them.
inline QByteArray imageOf(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 13 + 5) % 251);
    return image;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Puts the image into the working directory as the only *.BIN and lets the
// update dialog find it, as the operator's click on Firmware does.
inline void chooseImage(const QByteArray &image, const QString &name = QStringLiteral("FIRMWARE.BIN"))
{
    writeFile(QDir::current().filePath(name), image);
    F_Update->RB_FirmwareClick(F_Update->RB_Firmware);
}

// Runs one upload attempt to its end and returns what the dialog shows.
inline QString upload()
{
    F_Update->B_StartClick(F_Update->B_Start);
    return F_Update->L_Bytes->text();
}

// Short time limits, so that a fault that ends in a time-out costs seconds,
// not tens of seconds; both stay above the reader's 1000 ms read time-out.
inline void shortenUploadLimits(int replyMs = 2500, int clearingMs = 2500)
{
    F_Update->UploadLimits.replyTimeoutMs = replyMs;
    F_Update->UploadLimits.clearingTimeoutMs = clearingMs;
}

// Records what reaches the application's exception display instead of
// showing a message box, which would stop a headless test.
class ExceptionRecorder
{
public:
    ExceptionRecorder()
    {
        SetExceptionDisplay([this](const QString &message) { m_shown << message; });
    }
    ~ExceptionRecorder() { SetExceptionDisplay({}); }
    QStringList shown() const { return m_shown; }

private:
    QStringList m_shown;
};

// The simulator with a status report every 50 ms, so that status traffic
// meets an upload, changed as a row needs.
inline SimOptions simWith(const std::function<void(SimOptions &)> &change)
{
    SimOptions o;
    o.statusMs = 50;
    change(o);
    return o;
}

// The device simulator in-process on a free loopback port. restart() brings
// it back on the same port, as a device that reboots.
class SimDevice
{
public:
    explicit SimDevice(SimOptions options = {})
        : m_options(std::move(options))
    {
        m_options.port = 0;
        start();
    }
    SimServer &operator*() { return *m_server; }
    SimServer *operator->() { return m_server.get(); }
    int port() const { return m_port; }
    bool running() const { return bool(m_server); }

    void stop() { m_server.reset(); }
    // A fresh device on the same port; options replace the old ones when given.
    void restart(std::optional<SimOptions> options = std::nullopt)
    {
        m_server.reset();
        if (options)
            m_options = std::move(*options);
        m_options.port = std::uint16_t(m_port);
        start();
    }

private:
    void start()
    {
        m_server = std::make_unique<SimServer>(m_options);
        m_server->start();
        m_port = m_server->port();
    }

    SimOptions m_options;
    std::unique_ptr<SimServer> m_server;
    int m_port = 0;
};

// The panel started in a working directory that prepare() has filled first,
// for faults that start-up itself must meet (PanelFixture writes its own
// host settings file before start-up).
class PreparedPanel
{
public:
    PreparedPanel(int port, const std::function<void(const QDir &dir)> &prepare, int connectTimeoutMs = 3000)
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary directory");
        m_previous = QDir::currentPath();
        prepare(QDir(m_dir.path()));
        QDir::setCurrent(m_dir.path());
        CreateForms([port, connectTimeoutMs](TF_KELO *form) {
            form->TCPC.Port = port;
            form->TCPC.ConnectTimeout = connectTimeoutMs;
        });
    }
    ~PreparedPanel()
    {
        DestroyForms();
        ResetLinkState();
        QDir::setCurrent(m_previous);
    }
    PreparedPanel(const PreparedPanel &) = delete;
    PreparedPanel &operator=(const PreparedPanel &) = delete;

    QDir dir() const { return QDir(m_dir.path()); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

} // namespace Faults
