// FFmpeg's libraries opened at their first use (see this layer's CMakeLists.txt). Code calls
// FFmpeg's functions as usual; this header only tells whether a library is open yet.
#pragma once

namespace kelo {
namespace avload {

enum class Library { avutil, avcodec, avformat, swscale };

// The soname the layer opens for `library`, from the headers it was built with
// ("libavcodec.so.59").
const char* soname(Library library);

// True once the library is open in this process, by this layer or by anything else.
bool isLoaded(Library library);

} // namespace avload
} // namespace kelo
