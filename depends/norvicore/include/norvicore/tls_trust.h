// The trust of every HTTPS and WSS client of the libraries and the program.
//
// A server proves who it is with a certificate that chains to the system's CA store, or to the
// CAs of one extra PEM file, and that names the host it was reached by. The extra file is one
// setting for all clients, read here and nowhere else:
//
//   KELO_CA_FILE       PEM file of CAs trusted beside the system's
//   KELO_ROOM_CA_FILE  the older name of the same setting, used when KELO_CA_FILE is unset
//
// Certificate and host-name checks are never turned off: an unset setting trusts the system's
// store alone, and a setting whose file cannot be read trusts no server at all (the client logs
// it), so the mistake shows at once instead of quietly trusting less.
#pragma once

#include <string>

namespace kelo {
namespace video {

constexpr const char* kCaFileSetting = "KELO_CA_FILE";
constexpr const char* kOlderCaFileSetting = "KELO_ROOM_CA_FILE";

// The extra CA file of the setting; empty when neither name is set (or both are empty). Read at
// each call, so a client made after a change of the environment sees the change.
std::string trustedCaFile();

} // namespace video
} // namespace kelo
