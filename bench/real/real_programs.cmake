# The real-code benchmarks: unchanged upstream sources from Debian's archive (the pinned
# table sources.txt), each program built three ways as bench/guest's are (a guest PE on
# the kernel32 start routine, a native host program, a static 32-bit Linux program for
# qemu-i386) under the same small C runtime of rt/. Nothing here is part of `all`: the
# target real_bench_programs (built by tools/bench-guest.sh --real) fetches the sources
# on its first build and builds the programs; a second build with nothing changed does
# nothing. Included from tests/guest/bench_programs.cmake, whose compiler probes it uses.
set(_pondle_real_dir ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(_pondle_real_start ${CMAKE_CURRENT_LIST_DIR}/../../tests/guest/start ABSOLUTE)
set(_pondle_real_build ${CMAKE_BINARY_DIR}/bench_real)
get_property(_pondle_real_out GLOBAL PROPERTY PONDLE_GUEST_OUTPUT_DIR)

set(_pondle_real_lua_scripts calls trees nbody matnorm fannkuch strings)
set(_pondle_real_programs zlib_deflate zlib_inflate)
# The JPEG decoder's input is made at build time by the native build of jpeg_make.c.
if(_pondle_native_ok)
  list(APPEND _pondle_real_programs jpeg_decode)
endif()
foreach(_script ${_pondle_real_lua_scripts})
  list(APPEND _pondle_real_programs lua_${_script})
endforeach()

# The files each program uses from its package (relative to the package's top folder).
set(_pondle_real_files_lua5.4)
foreach(_file lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring
              ltable ltm lundump lvm lzio lauxlib lbaselib lcorolib lmathlib lstrlib ltablib lutf8lib)
  list(APPEND _pondle_real_files_lua5.4 src/${_file}.c)
endforeach()
set(_pondle_real_files_zlib adler32.c crc32.c deflate.c inflate.c inftrees.c inffast.c trees.c zutil.c)
set(_pondle_real_files_libstb stb_sprintf.h stb_image.h stb_image_write.h)

# The fetch step of each package of the table.
file(STRINGS ${_pondle_real_dir}/sources.txt _pondle_real_table REGEX "^[^#]")
foreach(_line ${_pondle_real_table})
  string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
  list(GET _fields 0 _package)
  list(GET _fields 2 _url)
  list(GET _fields 3 _sha256)
  set(_root ${_pondle_real_build}/src/${_package})
  set(_pondle_real_stamp_${_package} ${_root}.unpacked)
  set(_pondle_real_root_${_package} ${_root})
  set(_byproducts ${_pondle_real_files_${_package}})
  list(TRANSFORM _byproducts PREPEND ${_root}/)
  add_custom_command(
    OUTPUT ${_root}.unpacked
    BYPRODUCTS ${_byproducts}
    COMMAND ${CMAKE_COMMAND} -E env CMAKE_COMMAND=${CMAKE_COMMAND} ${_pondle_real_dir}/fetch.sh ${_package} ${_url} ${_sha256} ${_pondle_real_build}/downloads ${_root}
            ${_root}.unpacked
    DEPENDS ${_pondle_real_dir}/sources.txt ${_pondle_real_dir}/fetch.sh ${_pondle_real_dir}/download.cmake
    COMMENT "Fetching ${_package} from Debian's archive"
    VERBATIM)
endforeach()

# The builds: guest (MinGW), native (host target) and i386 (static 32-bit for qemu-i386),
# the latter two when the probes of bench_programs.cmake found them.
set(_pondle_real_builds guest)
set(_pondle_real_cc_guest ${PONDLE_GUEST_CC})
set(_pondle_real_flags_guest)
if(_pondle_native_ok)
  list(APPEND _pondle_real_builds native)
  set(_pondle_real_cc_native ${PONDLE_NATIVE_CC})
  set(_pondle_real_flags_native -fno-pie)
endif()
if(_pondle_i386_ok)
  list(APPEND _pondle_real_builds i386)
  set(_pondle_real_cc_i386 ${PONDLE_NATIVE_CC})
  set(_pondle_real_flags_i386 -m32 -fno-pie)
endif()
# Our runtime's headers only: every build sees the same declarations.
set(_pondle_real_cflags -O2 -ffreestanding -fbuiltin -nostdinc -isystem ${_pondle_real_dir}/rt/include
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-ident)
file(GLOB _pondle_real_headers ${_pondle_real_dir}/rt/include/*.h ${_pondle_real_dir}/rt/*.h ${_pondle_real_dir}/*.h)

# _pondle_real_compile(<out var> <build> <source> <object name> DEPENDS ... FLAGS ...)
function(_pondle_real_compile out_var build source object)
  cmake_parse_arguments(PARSE_ARGV 4 ARG "" "" "DEPENDS;FLAGS")
  set(output ${_pondle_real_build}/obj/${build}/${object}.o)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${_pondle_real_cc_${build}} ${_pondle_real_cflags} ${_pondle_real_flags_${build}} ${ARG_FLAGS}
            -c ${source} -o ${output}
    DEPENDS ${source} ${ARG_DEPENDS}
    COMMENT "Compiling ${object} (${build})"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

set(_pondle_real_outputs)
foreach(_build ${_pondle_real_builds})
  file(MAKE_DIRECTORY ${_pondle_real_build}/obj/${_build})
  # The runtime; formatting comes from stb_sprintf.
  set(_rt_objects)
  foreach(_file rt rt_math rt_printf rt_sys)
    _pondle_real_compile(_object ${_build} ${_pondle_real_dir}/rt/${_file}.c ${_file}
                         DEPENDS ${_pondle_real_headers} ${_pondle_real_stamp_libstb}
                         FLAGS -Wall -fno-tree-loop-distribute-patterns -I${_pondle_real_root_libstb})
    list(APPEND _rt_objects ${_object})
  endforeach()
  # main, and the main of the start-up twins (see rt_main.c).
  _pondle_real_compile(_rt_main ${_build} ${_pondle_real_dir}/rt/rt_main.c rt_main
                       DEPENDS ${_pondle_real_headers} FLAGS -Wall)
  _pondle_real_compile(_rt_main_start ${_build} ${_pondle_real_dir}/rt/rt_main.c rt_main_start
                       DEPENDS ${_pondle_real_headers} FLAGS -Wall -DRT_START_ONLY)
  if(_build STREQUAL guest)
    # The project's start routine, on MinGW's own headers as every guest program.
    set(_start ${_pondle_real_build}/obj/guest/start_kernel32.o)
    add_custom_command(
      OUTPUT ${_start}
      COMMAND ${PONDLE_GUEST_CC} -O2 -ffreestanding -fno-stack-protector -fno-asynchronous-unwind-tables -fno-ident
              -D__USE_MINGW_ANSI_STDIO=0 -I${_pondle_real_start} -c ${_pondle_real_start}/start_kernel32.c -o ${_start}
      DEPENDS ${_pondle_real_start}/start_kernel32.c ${_pondle_real_start}/cmdline.h
      VERBATIM)
    list(APPEND _rt_objects ${_start})
  endif()
  set(_lib_objects_lua)
  foreach(_file ${_pondle_real_files_lua5.4})
    get_filename_component(_name ${_file} NAME_WE)
    _pondle_real_compile(_object ${_build} ${_pondle_real_root_lua5.4}/${_file} lua_${_name}
                         DEPENDS ${_pondle_real_headers} ${_pondle_real_stamp_lua5.4}
                         FLAGS -w -include ${_pondle_real_dir}/lua_config.h)
    list(APPEND _lib_objects_lua ${_object})
  endforeach()
  set(_lib_objects_zlib)
  foreach(_file ${_pondle_real_files_zlib})
    get_filename_component(_name ${_file} NAME_WE)
    _pondle_real_compile(_object ${_build} ${_pondle_real_root_zlib}/${_file} zlib_${_name}
                         DEPENDS ${_pondle_real_headers} ${_pondle_real_stamp_zlib} FLAGS -w -DZ_SOLO)
    list(APPEND _lib_objects_zlib ${_object})
  endforeach()

  if(_build STREQUAL native)
    # The JPEG that every build of jpeg_decode decodes.
    _pondle_real_compile(_maker ${_build} ${_pondle_real_dir}/jpeg_make.c main_jpeg_make
                         DEPENDS ${_pondle_real_headers} ${_pondle_real_stamp_libstb}
                         FLAGS -Wall -I${_pondle_real_root_libstb} -I${_pondle_real_dir}/rt)
    set(_gen ${_pondle_real_build}/gen)
    add_custom_command(
      OUTPUT ${_gen}/jpeg_input.h
      COMMAND ${PONDLE_NATIVE_CC} -fno-pie -o ${_pondle_real_build}/jpeg_make ${_maker} ${_rt_objects} ${_rt_main}
              -static -nostdlib -no-pie -lgcc
      COMMAND sh -c "\"$0\" > \"$1\"" ${_pondle_real_build}/jpeg_make ${_gen}/jpeg_input.jpg
      COMMAND ${CMAKE_COMMAND} -DINPUT=${_gen}/jpeg_input.jpg -DOUTPUT=${_gen}/jpeg_input.h -DVARIABLE=jpeg_input
              -P ${_pondle_real_dir}/embed.cmake
      DEPENDS ${_maker} ${_rt_objects} ${_rt_main} ${_pondle_real_dir}/embed.cmake
      COMMENT "Making the JPEG of jpeg_decode"
      VERBATIM)
  endif()

  # Each program: its driver object and the objects of its libraries.
  foreach(_program ${_pondle_real_programs})
    if(_program MATCHES "^lua_(.*)$")
      set(_script ${CMAKE_MATCH_1})
      set(_header ${_pondle_real_build}/gen/lua_${_script}.h)
      if(_build STREQUAL guest)
        add_custom_command(
          OUTPUT ${_header}
          COMMAND ${CMAKE_COMMAND} -DINPUT=${_pondle_real_dir}/lua/${_script}.lua -DOUTPUT=${_header}
                  -DVARIABLE=lua_script -DNAME=${_script} -P ${_pondle_real_dir}/embed.cmake
          DEPENDS ${_pondle_real_dir}/lua/${_script}.lua ${_pondle_real_dir}/embed.cmake
          VERBATIM)
      endif()
      _pondle_real_compile(_driver ${_build} ${_pondle_real_dir}/lua_main.c lua_main_${_script}
                           DEPENDS ${_pondle_real_headers} ${_header} ${_pondle_real_stamp_lua5.4}
                           FLAGS -Wall -I${_pondle_real_root_lua5.4}/src -I${_pondle_real_dir}/rt
                                 -I${_pondle_real_build}/gen -DLUA_SCRIPT=<lua_${_script}.h>)
      set(_objects ${_driver} ${_lib_objects_lua})
    elseif(_program MATCHES "^zlib_")
      _pondle_real_compile(_driver ${_build} ${_pondle_real_dir}/${_program}.c main_${_program}
                           DEPENDS ${_pondle_real_headers} ${_pondle_real_stamp_zlib}
                           FLAGS -Wall -DZ_SOLO -I${_pondle_real_root_zlib} -I${_pondle_real_dir}/rt)
      set(_objects ${_driver} ${_lib_objects_zlib})
    else()
      _pondle_real_compile(_driver ${_build} ${_pondle_real_dir}/${_program}.c main_${_program}
                           DEPENDS ${_pondle_real_headers} ${_pondle_real_stamp_libstb}
                                   ${_pondle_real_build}/gen/jpeg_input.h
                           FLAGS -Wall -I${_pondle_real_root_libstb} -I${_pondle_real_dir}/rt
                                 -I${_pondle_real_build}/gen)
      set(_objects ${_driver})
    endif()
    list(APPEND _objects ${_rt_objects})
    # The program, and its start-up twin <program>_start: the same code, ending at once.
    foreach(_variant "" _start)
      if(_variant STREQUAL "")
        set(_main ${_rt_main})
      else()
        set(_main ${_rt_main_start})
      endif()
      if(_build STREQUAL guest)
        set(_output ${_pondle_real_out}/bench_${_program}${_variant}.exe)
        set(_link ${PONDLE_GUEST_CC} -o ${_output} ${_objects} ${_main} -nostdlib -nostartfiles -s
                  -Wl,--disable-dynamicbase,--disable-nxcompat -Wl,-e,_mainCRTStartup -Wl,--subsystem,console
                  -Wl,--disable-reloc-section -lkernel32 -lgcc)
      else()
        set(_output ${_pondle_real_out}/bench_${_program}${_variant}_${_build})
        set(_link ${_pondle_real_cc_${_build}} ${_pondle_real_flags_${_build}} -o ${_output} ${_objects} ${_main}
                  -static -nostdlib -no-pie -lgcc)
      endif()
      add_custom_command(OUTPUT ${_output} COMMAND ${_link} DEPENDS ${_objects} ${_main}
                         COMMENT "Linking bench_${_program}${_variant} (${_build})" VERBATIM)
      list(APPEND _pondle_real_outputs ${_output})
    endforeach()
  endforeach()
endforeach()

add_custom_target(real_bench_programs DEPENDS ${_pondle_real_outputs})
