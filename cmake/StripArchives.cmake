# Run by CPack before it packs: a static library built with debug information is thirty
# times its size without; a host that links it keeps every symbol it needs.
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(archive ${archives})
  execute_process(COMMAND "${CPACK_FILEFRAMES_STRIP}" --strip-debug "${archive}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not strip ${archive}")
  endif()
endforeach()
