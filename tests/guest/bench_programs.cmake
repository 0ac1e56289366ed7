# CPU benchmark programs of bench/guest: each C source is built as a guest PE on the
# kernel32 start routine, as a native host program (<name>_native, the host's own
# target, x86-64 here) from the same source, so that tools/bench-guest.sh can compare
# the translator with the host CPU running equivalent code, and, where the host
# compiler can link static 32-bit Linux programs, as <name>_i386 for qemu-i386.
set(_pondle_bench_dir ${CMAKE_CURRENT_LIST_DIR}/../../bench/guest)
set(_pondle_bench_programs hash sort bytecode x87 interp sieve list strings)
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

# The native builds: the host C compiler for its own target, and with "-m32 -static"
# (Debian: gcc-multilib) for qemu-i386, which runs static 32-bit programs whether or not
# the kernel itself runs 32-bit code. Either is skipped when its probe fails, and the
# benchmark script then shows its column as missing.
find_program(PONDLE_NATIVE_CC NAMES gcc cc)
set(_pondle_native_ok FALSE)
set(_pondle_i386_ok FALSE)
if(PONDLE_NATIVE_CC)
  set(_pondle_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/native_probe)
  file(MAKE_DIRECTORY ${_pondle_probe_dir})
  file(WRITE ${_pondle_probe_dir}/probe.c "#include <unistd.h>\nint main(void) { return write(1, \"\", 0) == 0 ? 0 : 1; }\n")
  execute_process(COMMAND ${PONDLE_NATIVE_CC} -O2 -o ${_pondle_probe_dir}/probe ${_pondle_probe_dir}/probe.c
                  RESULT_VARIABLE _pondle_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_pondle_probe_result EQUAL 0)
    execute_process(COMMAND ${_pondle_probe_dir}/probe RESULT_VARIABLE _pondle_probe_result OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(_pondle_probe_result EQUAL 0)
    set(_pondle_native_ok TRUE)
  endif()
  # Linked only, not run: the 32-bit build is for qemu-i386.
  execute_process(COMMAND ${PONDLE_NATIVE_CC} -m32 -static -O2 -o ${_pondle_probe_dir}/probe32 ${_pondle_probe_dir}/probe.c
                  RESULT_VARIABLE _pondle_probe_result OUTPUT_QUIET ERROR_QUIET)
  if(_pondle_probe_result EQUAL 0)
    set(_pondle_i386_ok TRUE)
  endif()
endif()

# _pondle_add_native_bench(<suffix> <flags>...): bench_<name>_<suffix> for every program.
function(_pondle_add_native_bench suffix)
  foreach(_pondle_bench ${_pondle_bench_programs})
    set(_pondle_native_output ${_pondle_bench_out}/bench_${_pondle_bench}_${suffix})
    add_custom_command(
      OUTPUT ${_pondle_native_output}
      COMMAND ${PONDLE_NATIVE_CC} ${ARGN} -O2 -Wall -Wextra -Wno-unused-parameter
              -o ${_pondle_native_output} ${_pondle_bench_dir}/${_pondle_bench}.c
      DEPENDS ${_pondle_bench_dir}/${_pondle_bench}.c ${_pondle_bench_dir}/bench_output.h
      COMMENT "Building bench_${_pondle_bench}_${suffix}"
      VERBATIM)
    add_custom_target(${suffix}_bench_${_pondle_bench} ALL DEPENDS ${_pondle_native_output})
    add_dependencies(guest_bench_programs ${suffix}_bench_${_pondle_bench})
  endforeach()
endfunction()

if(_pondle_native_ok)
  _pondle_add_native_bench(native)
else()
  message(STATUS "No working host C compiler: native benchmark programs skipped")
endif()
if(_pondle_i386_ok)
  _pondle_add_native_bench(i386 -m32 -static)
else()
  message(STATUS "No static '-m32' C compiler (gcc-multilib): 32-bit benchmark programs for qemu-i386 skipped")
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

# ExitProcess while threads spin in loops that call nothing (guest only); tools/bench-exit.sh
# times it under pondle with 10 and with 200 threads.
pondle_add_guest_program(bench_exit_spin START kernel32 ENTRY console SOURCES ${_pondle_bench_dir}/exit_spin.c)
add_dependencies(guest_bench_programs guest_bench_exit_spin)

# A console program with about 250 KiB of code that ends at its entry point (guest only);
# tools/bench-startup.sh sets its start-up beside the smallest program's.
pondle_add_guest_program(bench_startup_large START kernel32 ENTRY console SOURCES ${_pondle_bench_dir}/startup_large.c)
add_dependencies(guest_bench_programs guest_bench_startup_large)

# A 256 MiB commit that is never touched (guest only); tools/bench-memory.sh reports the peak
# resident memory of pondle running it and running the smallest console program.
pondle_add_guest_program(bench_commit_untouched START kernel32 ENTRY console SOURCES ${_pondle_bench_dir}/commit_untouched.c)
add_dependencies(guest_bench_programs guest_bench_commit_untouched)

# The real-code benchmarks of bench/real (upstream sources from Debian's archive), built
# only for the target real_bench_programs; tools/bench-guest.sh --real runs them.
include(${CMAKE_CURRENT_LIST_DIR}/../../bench/real/real_programs.cmake)
# Their fetch step on a local tarball: a wrong SHA-256 unpacks nothing.
add_test(NAME real_bench_fetch COMMAND ${CMAKE_COMMAND} -E env CMAKE_COMMAND=${CMAKE_COMMAND}
                                         ${CMAKE_CURRENT_LIST_DIR}/../../bench/real/fetch_test.sh)
