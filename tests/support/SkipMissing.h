#pragma once

#include <QTest>

// A test that cannot run for want of a tool or a right is skipped on a
// developer's machine; in CI (CI=true) it fails instead, so that it never
// stops running unnoticed.
#define KELO_SKIP_MISSING(reason)                                                                                      \
    do {                                                                                                               \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                       \
            QFAIL(reason);                                                                                             \
        QSKIP(reason);                                                                                                 \
    } while (false)
