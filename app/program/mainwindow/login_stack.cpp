/*
 * Maps a page, a login type or a shadow ring to a fixed result by plain branches, keeping no state
 * between calls.
 */
#include "program/mainwindow/login_stack.h"

namespace kelo::mainwindow {

LoginPage pageOfAuthType(int authType) {
    switch (authType) {
    case 0: return AccountPage;
    case 1: return SmsCodePage;
    default: return QrCodePage;
    }
}

QString loginTypeIconFor(int page) {
    return page == QrCodePage ? QStringLiteral(":/theme/win/accountLogin.png")
                              : QStringLiteral(":/theme/win/qrcodeLogin.png");
}

LoginTypeSwitch loginTypeSwitchFrom(int page) {
    if (page == QrCodePage) {
        return {SmsCodePage, false};
    }
    return {QrCodePage, true};
}

int shadowRingAlpha(int ring) {
    if (ring <= 0) {
        return 20;
    }
    const int j = ring - 1;
    // Dividing by 2.0 keeps the halves until the cast cuts them off: ring 2 gives 23.5, so 23, and
    // ring 6 gives 17.
    if (j < 5) {
        return static_cast<int>(24 - j / 2.0);
    }
    if (j < 10) {
        return static_cast<int>(20 - j / 2.0);
    }
    return 20 - j;
}

} // namespace kelo::mainwindow
