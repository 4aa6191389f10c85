# The *_sse / *_avx sources are compiled with -msse4.2 / -mavx2. Any inline function or template
# they emit as a weak symbol may be the copy the linker keeps for the whole library, which would
# put AVX2 instructions on the scalar path. So those objects must define no weak symbols: helpers
# they share with other sources have internal linkage (static or an anonymous namespace).
# Called by CTest with OBJECTS (the vek target's object files, ';'-separated) and NM.
set(bad "")
foreach(obj IN LISTS OBJECTS)
  if(NOT obj MATCHES "_(avx|sse)\\.cpp\\.o$")
    continue()
  endif()
  execute_process(COMMAND ${NM} -C --defined-only ${obj} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [WVu] ")
      list(APPEND bad "${obj}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  string(REPLACE ";" "\n" text "${bad}")
  message(FATAL_ERROR "SIMD objects define weak symbols (give them internal linkage):\n${text}")
endif()
