// The login window's page stack as plain rules: which page shows after each event, and the
// picture of the login-type button beside it. No widgets, so tests drive it as a table.
#pragma once

#include <QString>

namespace kelo::mainwindow {

// The pages of the stack, in the order they are added.
enum LoginPage { AccountPage = 0, SmsCodePage = 1, QrCodePage = 2 };

// The page a login type returns to: 0 account, 1 SMS code, anything else QR code.
LoginPage pageOfAuthType(int authType);

// The login-type button's picture on a page: from the QR page it leads to the SMS-code page and
// shows the account picture; from the other pages it leads back to the QR code.
QString loginTypeIconFor(int page);

// Where a click on the login-type button leads from `page`, and whether the QR page must ask for
// a fresh code on the way.
struct LoginTypeSwitch {
    LoginPage page;
    bool freshQrCode;
};
LoginTypeSwitch loginTypeSwitchFrom(int page);

// The pen alpha of the shadow ring k (0 .. 19) painted around a rounded panel: 20 for the ring
// at the panel's edge, then fading outwards.
int shadowRingAlpha(int ring);

} // namespace kelo::mainwindow
