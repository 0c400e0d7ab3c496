# The live view of vexa-scan (--live): an event-driven server on Boost.Asio with Boost.Beast's
# HTTP parser, both header-only (Debian's libboost-dev), else the same class that says the build
# has none. Natively Boost is found by find_package. The Windows cross build takes the same
# headers through a folder of its own build tree that holds a link to the host's boost/ alone, so
# that no other host header reaches it; there the server needs Winsock (ws2_32, mswsock).
set(vexa_live_dir ${CMAKE_CURRENT_SOURCE_DIR}/vexa_scan/live)
set(VEXA_LIVE_VIEW OFF)
if(NOT WIN32)
  find_package(Boost 1.70 QUIET CONFIG COMPONENTS headers)
  set(VEXA_LIVE_VIEW ${Boost_FOUND})
else()
  find_path(VEXA_BOOST_DIR boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH
    DOC "the folder holding Boost's boost/ headers, for the live view of the Windows build")
  if(VEXA_BOOST_DIR AND EXISTS ${VEXA_BOOST_DIR}/boost/version.hpp)
    file(STRINGS ${VEXA_BOOST_DIR}/boost/version.hpp vexa_boost_line REGEX "^#define BOOST_VERSION [0-9]+")
    string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" vexa_boost_number "${vexa_boost_line}")
    math(EXPR vexa_boost_major "${vexa_boost_number} / 100000")
    math(EXPR vexa_boost_minor "${vexa_boost_number} / 100 % 1000")
    set(Boost_VERSION ${vexa_boost_major}.${vexa_boost_minor})
    if(Boost_VERSION VERSION_GREATER_EQUAL 1.70)
      set(vexa_boost_include ${PROJECT_BINARY_DIR}/boost-include)
      file(MAKE_DIRECTORY ${vexa_boost_include})
      file(CREATE_LINK ${VEXA_BOOST_DIR}/boost ${vexa_boost_include}/boost SYMBOLIC)
      add_library(vexa_boost_headers INTERFACE)
      target_include_directories(vexa_boost_headers SYSTEM INTERFACE ${vexa_boost_include})
      # Windows 7's API (Asio asks for a version); Winsock and its extensions.
      target_compile_definitions(vexa_boost_headers INTERFACE _WIN32_WINNT=0x0601)
      target_link_libraries(vexa_boost_headers INTERFACE ws2_32 mswsock)
      add_library(Boost::headers ALIAS vexa_boost_headers)
      set(VEXA_LIVE_VIEW ON)
    endif()
  endif()
endif()

option(VEXA_REQUIRE_LIVE_VIEW "Fail the configuration where vexa-scan would be built without --live" OFF)
if(VEXA_REQUIRE_LIVE_VIEW AND NOT VEXA_LIVE_VIEW)
  message(FATAL_ERROR "vexa-scan's live view needs Boost's headers, 1.70 or later (Debian: libboost-dev)")
endif()

target_sources(vexa_scan_parts PRIVATE ${vexa_live_dir}/live_state.cpp)
if(VEXA_LIVE_VIEW)
  message(STATUS "vexa-scan: live view with Boost.Beast ${Boost_VERSION}")
  set(vexa_live_page ${CMAKE_CURRENT_BINARY_DIR}/live_page.cpp)
  add_custom_command(OUTPUT ${vexa_live_page}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${vexa_live_dir}/page.html -DOUTPUT=${vexa_live_page} -DNAME=kLivePage
            -P ${vexa_live_dir}/embed.cmake
    DEPENDS ${vexa_live_dir}/page.html ${vexa_live_dir}/embed.cmake VERBATIM)
  target_sources(vexa_scan_parts PRIVATE ${vexa_live_dir}/live_view.cpp ${vexa_live_dir}/http.cpp ${vexa_live_page})
  target_link_libraries(vexa_scan_parts PRIVATE Boost::headers Threads::Threads)
  target_compile_definitions(vexa_scan_parts PRIVATE BOOST_ASIO_NO_DEPRECATED)
  # GCC 12 with the sanitizers warns falsely inside Beast's parser (maybe-uninitialized
  # boost::optional members, inlined from the system headers into these files). Under
  # ThreadSanitizer it also warns that Asio's fenced blocks use fences the sanitizer does not
  # model (-Wtsan): that only weakens the sanitizer's view of the live view, whose thread the
  # ThreadSanitizer runs do not exercise.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(vexa_live_warnings -Wno-maybe-uninitialized)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
      list(APPEND vexa_live_warnings -Wno-tsan)
    endif()
    set_source_files_properties(${vexa_live_dir}/live_view.cpp ${vexa_live_dir}/http.cpp PROPERTIES
      COMPILE_OPTIONS "${vexa_live_warnings}")
  endif()
else()
  message(STATUS "vexa-scan: no Boost headers found (libboost-dev): built without --live")
  target_sources(vexa_scan_parts PRIVATE ${vexa_live_dir}/live_view_none.cpp)
endif()

# The page in headless Chromium during a short scan: what it draws and shows against what
# vexa-scan printed, a screenshot, a page that never reads, bad requests and bad addresses.
# Native builds only: the Windows program is put to the same test under Wine by CI (.ci/run),
# the card build's program on the simulator DLL.
if(VEXA_LIVE_VIEW AND VEXA_BUILD_TESTS AND VEXA_SIMULATOR AND NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME vexa-scan-live COMMAND ${Python3_EXECUTABLE} ${vexa_live_dir}/live_test.py
      --scan $<TARGET_FILE:vexa-scan> --lookup ${PROJECT_SOURCE_DIR}/data/qv7200-sim.lut
      --work ${CMAKE_CURRENT_BINARY_DIR}/live-test)
    # Chromium missing outside CI: skipped with a message (in CI the test fails instead).
    set_tests_properties(vexa-scan-live PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    vexa_card_tests(vexa-scan-live)
    # The server under siege on loopback (slow, idle, flooding and churning clients): a fresh
    # client is still served at once, and the memory stays bounded (not checked under the
    # sanitizers, whose memory is not the tool's).
    set(vexa_siege_rss 100)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      set(vexa_siege_rss 0)
    endif()
    add_test(NAME vexa-scan-live-siege COMMAND ${Python3_EXECUTABLE} ${vexa_live_dir}/siege_test.py
      --scan $<TARGET_FILE:vexa-scan> --lookup ${PROJECT_SOURCE_DIR}/data/qv7200-sim.lut
      --work ${CMAKE_CURRENT_BINARY_DIR}/siege-test --rss-limit ${vexa_siege_rss})
    set_tests_properties(vexa-scan-live-siege PROPERTIES TIMEOUT 120)
    vexa_card_tests(vexa-scan-live-siege)
    # The same under a hard limit of 160 descriptors: fewer connections, the page still served.
    add_test(NAME vexa-scan-live-siege-low-limit COMMAND ${Python3_EXECUTABLE} ${vexa_live_dir}/siege_test.py
      --scan $<TARGET_FILE:vexa-scan> --lookup ${PROJECT_SOURCE_DIR}/data/qv7200-sim.lut
      --work ${CMAKE_CURRENT_BINARY_DIR}/siege-test-low-limit --rss-limit ${vexa_siege_rss} --tool-limit 160:160
      --seconds 5)
    set_tests_properties(vexa-scan-live-siege-low-limit PROPERTIES TIMEOUT 120)
    vexa_card_tests(vexa-scan-live-siege-low-limit)
  endif()
endif()

# The state behind the page: batches, thinning, the bounded cloud (every build).
if(VEXA_BUILD_TESTS)
  add_executable(vexa_live_state_tests ${PROJECT_SOURCE_DIR}/tests/main.cpp ${vexa_live_dir}/live_state_test.cpp)
  target_link_libraries(vexa_live_state_tests PRIVATE vexa_scan_parts GTest::gtest)
  if(WIN32)
    target_link_options(vexa_live_state_tests PRIVATE -static)
  endif()
  vexa_discover_tests(vexa_live_state_tests live_state)
  # The request heads at their limits, where the server is built.
  if(VEXA_LIVE_VIEW)
    target_sources(vexa_live_state_tests PRIVATE ${vexa_live_dir}/http_test.cpp)
    target_link_libraries(vexa_live_state_tests PRIVATE Boost::headers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_source_files_properties(${vexa_live_dir}/http_test.cpp PROPERTIES COMPILE_OPTIONS "${vexa_live_warnings}")
    endif()
  endif()
endif()
