# pq_add_tests(DIR <dir> LIBS <libs...> [LABELS <labels...>] [WRAPPER <cmd...>] [TIMEOUT <s>]
#              [BOTH_SERVERS])
# Every <dir>/*_test.cpp becomes one test binary and one ctest test. A binary is the
# unit a private sound server is started for, so related cases share a file.
# BOTH_SERVERS runs each binary twice: on PulseAudio, and as <name>_pipewire on PipeWire,
# leaving out the cases listed in PQ_PIPEWIRE_KNOWN_FAILURES.
function(pq_add_tests)
  cmake_parse_arguments(T "BOTH_SERVERS" "DIR;TIMEOUT" "LIBS;LABELS;WRAPPER" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*_test.cpp)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "PQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};PQ_BUILD_DIR=${PROJECT_BINARY_DIR}")
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${T_DIR}_${name})
    string(REPLACE "/" "_" target ${target})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${T_LIBS})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${target} COMMAND ${T_WRAPPER} $<TARGET_FILE:${target}>)
    if(T_BOTH_SERVERS)
      set_tests_properties(${target} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS};pulseaudio"
        ENVIRONMENT "${env};PQ_SOUND_SERVER=pulseaudio")
      set(pipewire_env "${env};PQ_SOUND_SERVER=pipewire")
      if(PQ_PIPEWIRE_KNOWN_FAILURES)
        list(JOIN PQ_PIPEWIRE_KNOWN_FAILURES ":" excluded)
        list(APPEND pipewire_env "GTEST_FILTER=-${excluded}")
      endif()
      add_test(NAME ${target}_pipewire COMMAND ${T_WRAPPER} $<TARGET_FILE:${target}>)
      set_tests_properties(${target}_pipewire PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS};pipewire"
        ENVIRONMENT "${pipewire_env}")
    else()
      set_tests_properties(${target} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()
