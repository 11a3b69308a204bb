#include "forms/StatusDisplay.h"

#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "link/runtime/LinkState.h"

#include <utility>

void RefreshStatusDisplay()
{
    // Only windows that exist are touched: the event loop that serves this runs
    // once all of them are created, and they go only after the reader thread.
    if (F_Setup) {
        F_Setup->LCnt->setText(QString::number(AliveCount));
        F_Setup->LVer->setText(StatusVersion != 0 && LinkEnabled.load()
                                   ? QStringLiteral("%1").arg(StatusVersion, 2, 16, QLatin1Char('0')).toUpper()
                                   : QStringLiteral("XX"));
    }
    if (!F_KELO)
        return;
    F_KELO->L_Current->setText(QString::number(StatusCurrent) + QStringLiteral(" mA"));
    if (StatusPosition != 0) {
        F_KELO->DialPosition = StatusPosition;
        F_KELO->S_Pitch1->SetFill(QColor::fromRgba(0xFFFFFACD));
        F_KELO->S_Pitch->SetFill(QColor::fromRgba(0xFFFFFF00));
        F_KELO->B_Off->setChecked(true);
        PowerOn = true;
    } else {
        F_KELO->B_Off->setChecked(false);
        PowerOn = false;
    }
    F_KELO->UpdateDial();
    // Any batch of status frames refreshes everything; only what the device
    // reported in it is confirmed. Version and alive counter live in the setup
    // dialog, which says "XX" itself while the link is down.
    if (std::exchange(LinkStatus.CurrentReported, false))
        F_KELO->ShowCurrentConfirmed(true);
    if (std::exchange(LinkStatus.PositionReported, false))
        F_KELO->ShowOnOffConfirmed(true);
}
