// NCUser: the program's signed-in user record. A default record (empty texts, zero numbers) is
// the "nobody signed in" record and goes with every failed sign-in.
#pragma once

#include <QMetaType>
#include <QString>

struct NCUser {
    quint64 userId = 0;
    QString cookie;
    int dt = 0;       // device type from the sign-in reply
    int tenantId = 0;
    QString account;  // passport name, else mobile number, else e-mail address
    QString mobile;
    QString displayName;
};

Q_DECLARE_METATYPE(NCUser)
