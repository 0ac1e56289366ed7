# CPU benchmark programs of bench/guest: each C source is built as a guest PE on the
# kernel32 start routine and, where the host compiler can target 32-bit Linux, as a
# native program (<name>_native) from the same source, so that tools/bench-guest.sh can
# compare the translator with the host CPU running equivalent code.
set(_pondle_bench_dir ${CMAKE_CURRENT_LIST_DIR}/../../bench/guest)
set(_pondle_bench_programs hash sort bytecode x87)
get_property(_pondle_bench_out GLOBAL PROPERTY PONDLE_GUEST_OUTPUT_DIR)

add_custom_target(guest_bench_programs)
foreach(_pondle_bench ${_pondle_bench_programs})
  pondle_add_guest_program(bench_${_pondle_bench} START kernel32 ENTRY console
                           SOURCES ${_pondle_bench_dir}/${_pondle_bench}.c)
  # The programs share their output helpers.
  add_custom_command(OUTPUT ${_pondle_bench_out}/bench_${_pondle_bench}.exe APPEND
                     DEPENDS ${_pondle_bench_dir}/bench_output.h)
  add_dependencies(guest_bench_programs guest_bench_${_pondle_bench})
endforeach()

# Native builds need a multilib C compiler (Debian: gcc-multilib); without one they are
# skipped and the benchmark script reports the native column as missing.
find_program(PONDLE_NATIVE32_CC NAMES gcc cc)
set(_pondle_native32_ok FALSE)
if(PONDLE_NATIVE32_CC)
  set(_pondle_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/native32_probe)
  file(MAKE_DIRECTORY ${_pondle_probe_dir})
  file(WRITE ${_pondle_probe_dir}/probe.c "#include <unistd.h>\nint main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n")
  execute_process(COMMAND ${PONDLE_NATIVE32_CC} -m32 -O2 -o ${_pondle_probe_dir}/probe ${_pondle_probe_dir}/probe.c
                  RESULT_VARIABLE _pondle_probe_result OUTPUT_QUIET ERROR_QUIET)
  # A kernel without 32-bit support builds such programs but cannot run them.
  if(_pondle_probe_result EQUAL 0)
    execute_process(COMMAND ${_pondle_probe_dir}/probe RESULT_VARIABLE _pondle_probe_result OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(_pondle_probe_result EQUAL 0)
    set(_pondle_native32_ok TRUE)
  endif()
endif()

if(_pondle_native32_ok)
  foreach(_pondle_bench ${_pondle_bench_programs})
    set(_pondle_native_output ${_pondle_bench_out}/bench_${_pondle_bench}_native)
    add_custom_command(
      OUTPUT ${_pondle_native_output}
      COMMAND ${PONDLE_NATIVE32_CC} -m32 -O2 -Wall -Wextra -Wno-unused-parameter
              -o ${_pondle_native_output} ${_pondle_bench_dir}/${_pondle_bench}.c
      DEPENDS ${_pondle_bench_dir}/${_pondle_bench}.c ${_pondle_bench_dir}/bench_output.h
      COMMENT "Building native 32-bit bench_${_pondle_bench}_native"
      VERBATIM)
    add_custom_target(native_bench_${_pondle_bench} ALL DEPENDS ${_pondle_native_output})
    add_dependencies(guest_bench_programs native_bench_${_pondle_bench})
  endforeach()
else()
  message(STATUS "No working '-m32' C compiler (gcc-multilib): native benchmark programs skipped")
endif()

# The runner reads the guest programs and reuses the translator tests' fixture, which
# is built on GoogleTest.
if(TARGET guest_cpu_bench)
  add_dependencies(guest_cpu_bench guest_bench_programs)
  target_link_libraries(guest_cpu_bench PRIVATE GTest::gtest)
endif()

# The cost of one call of a built-in DLL export, measured by a guest loop (guest only);
# tools/bench-thunk.sh runs it under pondle.
pondle_add_guest_program(bench_thunk_calls START kernel32 ENTRY console SOURCES ${_pondle_bench_dir}/thunk_calls.c)
add_custom_command(OUTPUT ${_pondle_bench_out}/bench_thunk_calls.exe APPEND DEPENDS ${_pondle_bench_dir}/bench_output.h)
add_dependencies(guest_bench_programs guest_bench_thunk_calls)
