find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport Test)

# FFmpeg's container and codec libraries write the movie files (platform/media/AviFile.cpp only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QM_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

# The X11 client library: the owned windows tell the window manager they belong to the
# program's window group (display/OwnedWindow.cpp). Without it they stay transients of the
# main window.
pkg_check_modules(QM_XCB IMPORTED_TARGET xcb)
get_target_property(qm_ffmpeg_includes PkgConfig::QM_FFMPEG INTERFACE_INCLUDE_DIRECTORIES)
if(qm_ffmpeg_includes)
  set_target_properties(PkgConfig::QM_FFMPEG PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                        "${qm_ffmpeg_includes}")
endif()

# The movie tests read written files back with FFmpeg's own programs; the product does not
# use them. In the CI build a missing program stops the configuration.
find_program(QM_FFPROBE ffprobe)
find_program(QM_FFMPEG_PROGRAM ffmpeg)
if(QM_WERROR AND (NOT QM_FFPROBE OR NOT QM_FFMPEG_PROGRAM))
  message(FATAL_ERROR "ffprobe and ffmpeg are needed by the movie tests (scripts/setup installs them)")
endif()

# The Debian OpenCV packages ship no CMake config: headers and libraries directly.
find_path(QM_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(QM_OPENCV_CORE opencv_core REQUIRED)
find_library(QM_OPENCV_IMGPROC opencv_imgproc REQUIRED)
add_library(qm_opencv INTERFACE)
target_include_directories(qm_opencv SYSTEM INTERFACE ${QM_OPENCV_INCLUDE})
target_link_libraries(qm_opencv INTERFACE ${QM_OPENCV_CORE} ${QM_OPENCV_IMGPROC})

# Warnings and sanitizers, applied to every target of ours.
add_library(qm_warnings INTERFACE)
target_compile_options(qm_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(QM_WERROR)
  target_compile_options(qm_warnings INTERFACE -Werror)
endif()
if(QM_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QM_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QM_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QM_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The tests' own code is compiled without optimisation in the sanitizer builds: it is most of
# the compile time there and little of the run time (the product libraries and the
# simulators keep the preset's -O1).
add_library(qm_test_options INTERFACE)
if(NOT QM_SANITIZE STREQUAL "")
  target_compile_options(qm_test_options INTERFACE -O0)
endif()
