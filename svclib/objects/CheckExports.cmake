# Fails unless the dynamic symbol table of LIBRARY defines exactly the in-process server's
# entry points: whatever else it exported would bind to a host's own copies of the same code.
#   cmake -DNM=<nm> -DLIBRARY=<path> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY} (${status})")
endif()
string(REGEX REPLACE "\n+$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
set(expected DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT symbols STREQUAL expected)
    list(JOIN symbols "\n  " shown)
    message(FATAL_ERROR "${LIBRARY} exports:\n  ${shown}\nexpected only: ${expected}")
endif()
message(STATUS "${LIBRARY} exports the four entry points only")
