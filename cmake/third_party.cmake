# Third-party code, built from the source packages scripts/setup unpacked.
# Warnings stay off here: only the project's own code is held to -Wall -Wextra.

set(IMGUI_DIR ${KELVRA_DEPS_DIR}/imgui-1.86)
set(ZLIB_SRC_DIR ${KELVRA_DEPS_DIR}/zlib-1.2.13.dfsg)
foreach(d ${IMGUI_DIR} ${ZLIB_SRC_DIR})
  if(NOT EXISTS ${d})
    message(FATAL_ERROR "${d} is missing: run scripts/setup ${CMAKE_BINARY_DIR}")
  endif()
endforeach()

set(IMGUI_SOURCES
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/backends/imgui_impl_dx11.cpp)

# The system's own code sees only the headers; each program links one of the
# two builds below, so no program holds two copies of ImGui.
add_library(imgui_headers INTERFACE)
target_include_directories(imgui_headers SYSTEM INTERFACE ${IMGUI_DIR} ${IMGUI_DIR}/backends)

add_library(imgui STATIC ${IMGUI_SOURCES})
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_compile_options(imgui PRIVATE -w)
target_link_libraries(imgui PUBLIC d3dcompiler)

# A second build for the headless UI tests, with the test-engine hooks on and
# ImGui's assertions reported as test failures (tests/support/imgui_harness.h
# holds the hooks and the report). Only test programs link it; the DLL's
# check (tests/scripts/dll_hooks_test.sh) makes sure it never reaches the
# product.
add_library(imgui_test_engine_hooks STATIC ${IMGUI_SOURCES})
target_include_directories(imgui_test_engine_hooks SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_compile_definitions(imgui_test_engine_hooks PUBLIC IMGUI_ENABLE_TEST_ENGINE
  IMGUI_USER_CONFIG="${CMAKE_SOURCE_DIR}/tests/support/imgui_test_config.h")
target_compile_options(imgui_test_engine_hooks PRIVATE -w)
target_link_libraries(imgui_test_engine_hooks PUBLIC d3dcompiler)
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
