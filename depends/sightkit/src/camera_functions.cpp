// The camera library's and the picture effects' factories, each opening its library (and
// OpenCV, libyuv and the rest they bring in) at its first call: a camera or a remote video's
// player is the first to need them, never the start that shows the login window.
//
// Compiled alone and with its declarations hidden: the definitions bind only this library's
// calls, and the camera library's own calls of the picture effects reach the real ones.
#pragma GCC visibility push(hidden)
#include <lenskit/lenskit.h>
#include <sightfx/sightfx.h>
#pragma GCC visibility pop

#include <lateload/lateload.h>

#include <string>

namespace {

// The libraries sit in the folder of this one, where the build and the installed program keep
// them all.
const char* lenskitLibrary() {
    static const std::string path = kelo::lateload::beside(reinterpret_cast<const void*>(&lenskitLibrary), "liblenskit.so.0");
    return path.c_str();
}

const char* sightfxLibrary() {
    static const std::string path = kelo::lateload::beside(reinterpret_cast<const void*>(&sightfxLibrary), "libsightfx.so.0");
    return path.c_str();
}

template <typename Function>
Function real(const char* library, const char* symbol) {
    return reinterpret_cast<Function>(kelo::lateload::function(library, symbol));
}

} // namespace

namespace kelo {
namespace video {

ILenskit* LenskitFactory::CreateLenskit() {
    static const auto create = real<ILenskit* (*)()>(lenskitLibrary(), "_ZN4kelo5video14LenskitFactory13CreateLenskitEv");
    return create();
}

void LenskitFactory::ReleaseLenskit(ILenskit* lenskit) {
    static const auto release =
        real<void (*)(ILenskit*)>(lenskitLibrary(), "_ZN4kelo5video14LenskitFactory14ReleaseLenskitEPNS0_8ILenskitE");
    release(lenskit);
}

ISightfx* SightfxFactory::CreateSightfxInterface() {
    static const auto create =
        real<ISightfx* (*)()>(sightfxLibrary(), "_ZN4kelo5video14SightfxFactory22CreateSightfxInterfaceEv");
    return create();
}

void SightfxFactory::ReleaseSightfxInterface(ISightfx* sightfx) {
    static const auto release = real<void (*)(ISightfx*)>(
        sightfxLibrary(), "_ZN4kelo5video14SightfxFactory23ReleaseSightfxInterfaceEPNS0_8ISightfxE");
    release(sightfx);
}

} // namespace video
} // namespace kelo
