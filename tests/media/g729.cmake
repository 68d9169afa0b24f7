# G.729 tests: libbcg729 is the reference coder (GPL, so linked into tests
# and benchmarks only). The G.729 tests also run against a second build of
# the codec in the standard's own form (KORVANE_G729_STANDARD=1), which
# keeps the standard's encoder details where the system departs from them.
find_library(BCG729_LIBRARY bcg729 REQUIRED)
target_link_libraries(media_test PRIVATE ${BCG729_LIBRARY})

file(GLOB g729_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/media/g729*.cpp)
add_library(g729_standard STATIC ${g729_sources})
set_source_files_properties(${g729_sources} PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
target_include_directories(g729_standard PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(g729_standard PUBLIC KORVANE_G729_STANDARD=1)

file(GLOB g729_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/media/g729*_test.cpp)
list(FILTER g729_tests EXCLUDE REGEX "_peer_test\\.cpp$")
add_executable(g729_standard_test ${g729_tests})
target_link_libraries(g729_standard_test PRIVATE g729_standard ${BCG729_LIBRARY})
korvane_test_program(g729_standard_test)
add_test(NAME media_g729_standard COMMAND g729_standard_test --gtest_shuffle)
