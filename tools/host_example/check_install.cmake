# Installs the build into a staging prefix, builds host_example against it and runs it.
# Called by CTest (tests/CMakeLists.txt) with VEK_BINARY_DIR, VEK_SOURCE_DIR, VEK_WORK_DIR,
# VEK_CXX_FLAGS and VEK_SANITIZE.
file(REMOVE_RECURSE ${VEK_WORK_DIR})
set(prefix ${VEK_WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${VEK_BINARY_DIR} --prefix ${prefix})
set(flags "${VEK_CXX_FLAGS}")
if(VEK_SANITIZE)
  set(flags "${flags} -fsanitize=address,undefined")
endif()
run(${CMAKE_COMMAND} -S ${VEK_SOURCE_DIR}/tools/host_example -B ${VEK_WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${VEK_WORK_DIR}/build)
run(${VEK_WORK_DIR}/build/host_example)
