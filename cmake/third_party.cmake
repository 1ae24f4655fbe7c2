# Third-party code, built from the source packages scripts/setup unpacked.
# Warnings stay off here: only the project's own code is held to -Wall -Wextra.

set(IMGUI_DIR ${KELVRA_DEPS_DIR}/imgui-1.86)
set(ZLIB_SRC_DIR ${KELVRA_DEPS_DIR}/zlib-1.2.13.dfsg)
set(FREETYPE_DIR ${KELVRA_DEPS_DIR}/freetype-2.12.1+dfsg)
foreach(d ${IMGUI_DIR} ${ZLIB_SRC_DIR} ${FREETYPE_DIR})
  if(NOT EXISTS ${d})
    message(FATAL_ERROR "${d} is missing: run scripts/setup ${CMAKE_BINARY_DIR}")
  endif()
endforeach()

# FreeType reads the font file of the add-on folder: a rasteriser made for
# fonts from anywhere. Only the modules and options of
# cmake/freetype/kelvra_ftmodule.h and kelvra_ftoption.h are built.
set(FT ${FREETYPE_DIR}/src)
add_library(freetype STATIC
  ${FT}/base/ftsystem.c ${FT}/base/ftinit.c ${FT}/base/ftdebug.c ${FT}/base/ftbase.c
  ${FT}/base/ftbbox.c ${FT}/base/ftbitmap.c ${FT}/base/ftglyph.c ${FT}/base/ftsynth.c ${FT}/base/ftmm.c
  ${FT}/sfnt/sfnt.c ${FT}/truetype/truetype.c ${FT}/cff/cff.c ${FT}/psaux/psaux.c
  ${FT}/pshinter/pshinter.c ${FT}/psnames/psnames.c ${FT}/smooth/smooth.c ${FT}/autofit/autofit.c)
target_include_directories(freetype SYSTEM PUBLIC ${CMAKE_SOURCE_DIR}/cmake/freetype ${FREETYPE_DIR}/include)
target_compile_definitions(freetype PUBLIC FT_CONFIG_OPTIONS_H="kelvra_ftoption.h"
  FT_CONFIG_MODULES_H="kelvra_ftmodule.h")
target_compile_definitions(freetype PRIVATE FT2_BUILD_LIBRARY)
target_compile_options(freetype PRIVATE -w)

set(IMGUI_SOURCES
  ${IMGUI_DIR}/misc/freetype/imgui_freetype.cpp ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/backends/imgui_impl_dx11.cpp)

# The system's own code sees only the headers; each program links one of the
# two builds below, so no program holds two copies of ImGui.
add_library(imgui_headers INTERFACE)
target_include_directories(imgui_headers SYSTEM INTERFACE ${IMGUI_DIR} ${IMGUI_DIR}/backends
  ${IMGUI_DIR}/misc/freetype)
target_link_libraries(imgui_headers INTERFACE freetype)

add_library(imgui STATIC ${IMGUI_SOURCES})
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends ${IMGUI_DIR}/misc/freetype)
target_compile_options(imgui PRIVATE -w)
target_link_libraries(imgui PUBLIC d3dcompiler freetype)

# A second build for the headless UI tests, with the test-engine hooks on and
# ImGui's assertions reported as test failures (tests/support/imgui_harness.h
# holds the hooks and the report). Only test programs link it; the DLL's
# check (tests/scripts/dll_hooks_test.sh) makes sure it never reaches the
# product.
add_library(imgui_test_engine_hooks STATIC ${IMGUI_SOURCES})
target_include_directories(imgui_test_engine_hooks SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends
  ${IMGUI_DIR}/misc/freetype)
target_compile_definitions(imgui_test_engine_hooks PUBLIC IMGUI_ENABLE_TEST_ENGINE
  IMGUI_USER_CONFIG="${CMAKE_SOURCE_DIR}/tests/support/imgui_test_config.h")
target_compile_options(imgui_test_engine_hooks PRIVATE -w)
target_link_libraries(imgui_test_engine_hooks PUBLIC d3dcompiler freetype)
set_target_properties(imgui_test_engine_hooks PROPERTIES EXCLUDE_FROM_ALL ON)

# minizip over the mingw zlib (libz-mingw-w64-dev).
find_library(MINGW_ZLIB NAMES libz.a z REQUIRED)
set(MINIZIP_DIR ${ZLIB_SRC_DIR}/contrib/minizip)
add_library(minizip STATIC ${MINIZIP_DIR}/zip.c ${MINIZIP_DIR}/ioapi.c ${MINIZIP_DIR}/iowin32.c)
target_include_directories(minizip SYSTEM PUBLIC ${MINIZIP_DIR})
target_compile_definitions(minizip PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(minizip PRIVATE -w)
target_link_libraries(minizip PUBLIC ${MINGW_ZLIB})

# The unzip half, for the tests that read the archives back.
add_library(minizip_unzip STATIC ${MINIZIP_DIR}/unzip.c)
target_compile_definitions(minizip_unzip PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(minizip_unzip PRIVATE -w)
target_link_libraries(minizip_unzip PUBLIC minizip)

# GoogleTest, built for the target from the system's source copy.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
foreach(t gtest gmock)
  target_compile_options(${t} PRIVATE -w)
endforeach()
