#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <optional>

class TF_KELO;
class TrafficLog;

// Runs the panel's four forms and its link in-process, in a fresh working
// directory, against a device on 127.0.0.1:port. One at a time per process:
// the forms are process-wide. Destroying it stops the link and the forms.
class PanelFixture
{
public:
    // host: the first line written to the host settings file; nullopt writes no file.
    // log: handed to the panel as its traffic log. beforeLink: changes the
    // main form's link settings (a clock, a limit) before the link starts.
    explicit PanelFixture(int port, std::optional<QString> host = QStringLiteral("127.0.0.1"),
                          int connectTimeoutMs = 3000, TrafficLog *log = nullptr,
                          const std::function<void(TF_KELO *)> &beforeLink = {});
    ~PanelFixture();
    PanelFixture(const PanelFixture &) = delete;
    PanelFixture &operator=(const PanelFixture &) = delete;

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};
