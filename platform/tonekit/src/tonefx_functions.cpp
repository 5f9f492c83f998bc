// The audio effects' factory and frame flags, opening the effects library (and WebRTC's audio
// processing under it) at the first call: the first audio engine of a meeting, never the start
// that shows the login window.
//
// Compiled alone and with its declarations hidden: the definitions bind only the calls of the
// library this layer is linked into. The effects library is opened in that library's folder, where
// the build and the installed program keep them both.
#pragma GCC visibility push(hidden)
#include <tonefx/frame_flags.h>
#include <tonefx/tonefx.h>
#pragma GCC visibility pop

#include <lateload/lateload.h>

#include <string>

namespace {

const char* tonefxLibrary() {
    static const std::string path = kelo::lateload::beside(reinterpret_cast<const void*>(&tonefxLibrary), "libtonefx.so.0");
    return path.c_str();
}

template <typename Function>
Function real(const char* symbol) {
    return reinterpret_cast<Function>(kelo::lateload::function(tonefxLibrary(), symbol));
}

} // namespace

namespace kelo {
namespace video {

ITonefx* TonefxFactory::CreateTonefxInterface() {
    static const auto create = real<ITonefx* (*)()>("_ZN4kelo5video13TonefxFactory21CreateTonefxInterfaceEv");
    return create();
}

void TonefxFactory::ReleaseTonefxInterface(ITonefx* tonefx) {
    static const auto release = real<void (*)(ITonefx*)>("_ZN4kelo5video13TonefxFactory22ReleaseTonefxInterfaceEPNS0_7ITonefxE");
    release(tonefx);
}

bool audioFlagsHasVoice(uint32_t flags) {
    static const auto hasVoice = real<bool (*)(uint32_t)>("_ZN4kelo5video18audioFlagsHasVoiceEj");
    return hasVoice(flags);
}

} // namespace video
} // namespace kelo
