# Builds tests/abi/header_host.c as every language level a host may use,
# with every compiler given, warnings as errors, and links it against the
# product: the header is the one file of ours that old compilers see.
#   cmake -DC_COMPILERS=a;b -DCXX_COMPILERS=c;d -DINCLUDE=dir -DLIBRARY=file
#         -DWORK=dir -P check_header_languages.cmake
# An empty LIBRARY compiles without linking.
set(source ${CMAKE_CURRENT_LIST_DIR}/header_host.c)
set(flags -Wall -Wextra -pedantic -Werror -I${INCLUDE})
file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(builds 0)
foreach(kind C CXX)
  if(kind STREQUAL C)
    set(levels c89 c99 c11)
    set(as_language -x c)
  else()
    set(levels c++98 c++11 c++17)
    set(as_language -x c++)
  endif()
  foreach(compiler IN LISTS ${kind}_COMPILERS)
    get_filename_component(name ${compiler} NAME)
    foreach(level ${levels})
      set(object ${WORK}/${name}-${level}.o)
      execute_process(COMMAND ${compiler} ${as_language} -std=${level} ${flags} -c ${source}
                              -o ${object}
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(status EQUAL 0 AND LIBRARY)
        execute_process(COMMAND ${compiler} ${object} ${LIBRARY} -o ${WORK}/${name}-${level}.exe
                        RESULT_VARIABLE status OUTPUT_VARIABLE link_out ERROR_VARIABLE link_out)
        string(APPEND out "${link_out}")
      endif()
      math(EXPR builds "${builds} + 1")
      if(NOT status EQUAL 0)
        string(APPEND failures "${name} -std=${level}:\n${out}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "the header does not build clean:\n${failures}")
endif()
message(STATUS "the header builds clean in ${builds} compiler and language pairs")
