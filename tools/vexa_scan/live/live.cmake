# The live view of vexa-scan (--live): an event-driven server on Boost.Asio with Boost.Beast's
# HTTP parser, both header-only (Debian's libboost-dev, found by find_package), else the same
# class that says the build has none.
set(vexa_live_dir ${CMAKE_CURRENT_SOURCE_DIR}/vexa_scan/live)
set(VEXA_LIVE_VIEW OFF)
if(NOT WIN32)
  find_package(Boost 1.70 QUIET CONFIG COMPONENTS headers)
  set(VEXA_LIVE_VIEW ${Boost_FOUND})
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
if(VEXA_LIVE_VIEW AND VEXA_BUILD_TESTS AND VEXA_SIMULATOR)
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
