#include "support/PanelFixture.h"

#include "link/runtime/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

PanelFixture::PanelFixture(int port, std::optional<QString> host, int connectTimeoutMs, TrafficLog *log,
                           const std::function<void(TF_KELO *)> &beforeLink)
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary directory");
    m_previous = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    if (host) {
        QFile f(m_dir.filePath(QStringLiteral("TOSK.CFG")));
        if (f.open(QIODevice::WriteOnly))
            f.write(host->toUtf8() + "\r\n");
    }
    CreateForms([port, connectTimeoutMs, log, &beforeLink](TF_KELO *form) {
        form->TCPC.Port = port;
        form->TCPC.ConnectTimeout = connectTimeoutMs;
        form->LinkLog = log;
        // Called last, so it can override the port, time-out and log set above.
        if (beforeLink)
            beforeLink(form);
    });
}

PanelFixture::~PanelFixture()
{
    DestroyForms();
    ResetLinkState();
    QDir::setCurrent(m_previous);
}
