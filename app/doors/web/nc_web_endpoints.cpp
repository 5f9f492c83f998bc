/*
 * Fills in the web addresses from the header's defaults, lets environment variables replace them
 * one by one, and picks the address for an environment number.
 */
#include "doors/web/nc_web_endpoints.h"

namespace {

// An unset variable and an empty one both leave value as it was, so a default cannot be blanked
// from the environment.
void fromEnv(const char* name, QString& value) {
    const QString set = qEnvironmentVariable(name);
    if (!set.isEmpty()) {
        value = set;
    }
}

} // namespace

NCWebEndpoints NCWebEndpoints::fromEnvironment() {
    NCWebEndpoints endpoints;
    fromEnv("KELO_WEB_ACCOUNT_URL", endpoints.account);
    fromEnv("KELO_WEB_UPDATE_URL", endpoints.update);
    fromEnv("KELO_WEB_ROOM_URL", endpoints.room);
    fromEnv("KELO_WEB_DEV_URL", endpoints.development);
    fromEnv("KELO_WEB_TEST_URL", endpoints.test);
    fromEnv("KELO_WEB_PROD_URL", endpoints.production);
    fromEnv("KELO_WEB_LOG_UPLOAD_URL", endpoints.logUpload);
    return endpoints;
}

// The reference points into this object and must not outlive it.
const QString& NCWebEndpoints::byEnvironment(int environment) const {
    if (environment == 0) {
        return development;
    }
    if (environment == 1) {
        return test;
    }
    return production;
}
