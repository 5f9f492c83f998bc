# Picture libraries of the capture side, as imported targets visible to every folder:
#   Kelo::yuv     libyuv (scaling, mirroring, rotation, format conversion)
#   Kelo::opencv  OpenCV core and imgproc; Kelo::opencv_videoio adds the camera module
include_guard(GLOBAL)

find_path(KELO_YUV_INCLUDE libyuv.h REQUIRED)
find_library(KELO_YUV_LIBRARY yuv REQUIRED)
add_library(Kelo::yuv INTERFACE IMPORTED GLOBAL)
target_include_directories(Kelo::yuv INTERFACE ${KELO_YUV_INCLUDE})
target_link_libraries(Kelo::yuv INTERFACE ${KELO_YUV_LIBRARY})

find_path(KELO_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc videoio)
  find_library(KELO_OPENCV_${module} opencv_${module} REQUIRED)
endforeach()
add_library(Kelo::opencv INTERFACE IMPORTED GLOBAL)
target_include_directories(Kelo::opencv INTERFACE ${KELO_OPENCV_INCLUDE})
target_link_libraries(Kelo::opencv INTERFACE ${KELO_OPENCV_imgproc} ${KELO_OPENCV_core})
add_library(Kelo::opencv_videoio INTERFACE IMPORTED GLOBAL)
target_link_libraries(Kelo::opencv_videoio INTERFACE Kelo::opencv ${KELO_OPENCV_videoio})
