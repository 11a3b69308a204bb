// Renders the software update dialog to a PNG file for the README when
// KELO_SHOTS_DIR names a folder; without it the test is skipped.
#include "forms/Update.h"

#include <QDir>
#include <QLocale>
#include <QPixmap>
#include <QtTest>

class tst_shots_update : public QObject
{
    Q_OBJECT
private slots:
    void updateDialog()
    {
        const QString dir = qEnvironmentVariable("KELO_SHOTS_DIR");
        if (dir.isEmpty())
            QSKIP("KELO_SHOTS_DIR is not set");
        // Half-way through an upload: what the dialog shows at an acknowledgement.
        TF_Update form;
        form.E_Firmware->setText(QStringLiteral("KELO_V03.BIN"));
        form.RB_Firmware->setChecked(true);
        form.B_Start->setEnabled(false);
        form.L_Send->setText(QStringLiteral("Bytes sent:"));
        form.L_Bytes->setText(QLocale(QLocale::English).toString(qlonglong(12 * 1435)));
        form.PB_Sent->SetValue(12.0 * 1435 * 100 / 28000);
        const QString path = QDir(dir).filePath(QStringLiteral("update-dialog.png"));
        QVERIFY2(QDir().mkpath(dir), qPrintable(dir));
        QVERIFY2(form.grab().save(path, "PNG"), qPrintable(path));
    }
};

QTEST_MAIN(tst_shots_update)
#include "tst_shots_update.moc"
