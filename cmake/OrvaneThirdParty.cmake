# Header-only libraries from Debian's packages, for both targets. The Windows build must not see
# /usr/include as a whole (glibc's headers would shadow MinGW's), so it gets a folder that links
# only the libraries' own header trees.
if(CMAKE_CROSSCOMPILING)
  set(orvane_headers ${CMAKE_BINARY_DIR}/third_party/include)
  file(MAKE_DIRECTORY ${orvane_headers})
  foreach(tree nlohmann boost)
    if(EXISTS /usr/include/${tree} AND NOT EXISTS ${orvane_headers}/${tree})
      file(CREATE_LINK /usr/include/${tree} ${orvane_headers}/${tree} SYMBOLIC)
    endif()
  endforeach()
  add_library(orvane_json INTERFACE)
  target_include_directories(orvane_json SYSTEM INTERFACE ${orvane_headers})
  add_library(orvane_boost_headers INTERFACE)
  target_include_directories(orvane_boost_headers SYSTEM INTERFACE ${orvane_headers})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(orvane_json INTERFACE)
  target_link_libraries(orvane_json INTERFACE nlohmann_json::nlohmann_json)
  find_package(Boost 1.81 EXACT REQUIRED)
  add_library(orvane_boost_headers INTERFACE)
  target_link_libraries(orvane_boost_headers INTERFACE Boost::headers)
endif()
# Our own thin layer over the JSON library travels with it: every reader of outside text
# (json/include/orvane/json/text.hpp) is one include away for every target that has JSON.
target_include_directories(orvane_json INTERFACE ${CMAKE_SOURCE_DIR}/json/include)
# Every translation unit must see one Asio configuration: its inline functions are merged at
# link time, so two units that disagree build objects one way and tear them down the other.
# Under MinGW, Asio picks its thread type by whether <pthread.h> happened to be included before
# it (win_thread in one unit, posix_thread in another: a join that waits for nothing, handles
# closed at random, a timer thread writing into a freed io_context). Fix the choice for all.
if(WIN32)
  target_compile_definitions(orvane_boost_headers INTERFACE BOOST_ASIO_HAS_PTHREADS=1)
endif()
target_compile_definitions(orvane_boost_headers INTERFACE BOOST_ASIO_NO_DEPRECATED)
add_library(orvane::json ALIAS orvane_json)
add_library(orvane::boost_headers ALIAS orvane_boost_headers)

# Brotli's decoder: libbrotli on the Linux host; the Windows build compiles the decoder and its
# common tables from Debian's brotli source package, which script/bootstrap unpacks into .cache/.
if(CMAKE_CROSSCOMPILING)
  file(GLOB orvane_brotli_roots LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/.cache/brotli/brotli-*)
  list(SORT orvane_brotli_roots)
  list(POP_BACK orvane_brotli_roots orvane_brotli_root)
  if(NOT orvane_brotli_root OR NOT EXISTS ${orvane_brotli_root}/c/dec/decode.c)
    message(FATAL_ERROR "Brotli's sources are missing from .cache/brotli: run script/bootstrap")
  endif()
  file(GLOB orvane_brotli_sources ${orvane_brotli_root}/c/common/*.c ${orvane_brotli_root}/c/dec/*.c)
  add_library(orvane_brotlidec STATIC ${orvane_brotli_sources})
  target_include_directories(orvane_brotlidec SYSTEM PUBLIC ${orvane_brotli_root}/c/include)
  # Not our code: its own warnings are its maintainers' business.
  target_compile_options(orvane_brotlidec PRIVATE -w)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(orvane_brotlidec INTERFACE)
  target_link_libraries(orvane_brotlidec INTERFACE PkgConfig::BROTLIDEC)
endif()
add_library(orvane::brotlidec ALIAS orvane_brotlidec)
