# Every binary we build carries the product version in a version record: a small read-only
# section ".orvix.version" that platform::read_product_version finds in the file without loading
# it (on Windows the version resource plays this part). The version is the one of project().
#
# orvix_version_records([DEFINE_IN <target>...])
#     Call once at the end of the top-level CMakeLists.txt: every executable, shared library and
#     module defined so far gets the record. The targets after DEFINE_IN (those that exist) get
#     the version text as the compile definition ORVIX_PRODUCT_VERSION, to check records against.
# orvix_version_record(<target>)
#     Gives one target its record.

get_filename_component(_orvix_version_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

function(_orvix_version_record_source out)
    if(NOT PROJECT_VERSION)
        message(FATAL_ERROR "orvix_version_record: project() names no VERSION")
    endif()
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(value "${PROJECT_VERSION_${part}}")
        if(value STREQUAL "")
            set(value 0)
        endif()
        set(ORVIX_VERSION_${part} ${value})
    endforeach()
    set(ORVIX_PRODUCT_VERSION
        "${ORVIX_VERSION_MAJOR}.${ORVIX_VERSION_MINOR}.${ORVIX_VERSION_PATCH}.${ORVIX_VERSION_TWEAK}")
    set(source ${CMAKE_BINARY_DIR}/generated/version_record.cpp)
    configure_file(${_orvix_version_dir}/version_record.cpp.in ${source} @ONLY)
    set(${out} ${source} PARENT_SCOPE)
    set(ORVIX_PRODUCT_VERSION ${ORVIX_PRODUCT_VERSION} PARENT_SCOPE)
endfunction()

function(orvix_version_record target)
    _orvix_version_record_source(source)
    get_target_property(done ${target} ORVIX_VERSION_RECORD)
    if(NOT done)
        target_sources(${target} PRIVATE ${source})
        set_target_properties(${target} PROPERTIES ORVIX_VERSION_RECORD ON)
    endif()
endfunction()

function(_orvix_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(child ${children})
        _orvix_collect_targets(${child} child_targets)
        list(APPEND targets ${child_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(orvix_version_records)
    cmake_parse_arguments(ARG "" "" "DEFINE_IN" ${ARGN})
    _orvix_version_record_source(source)
    foreach(target ${ARG_DEFINE_IN})
        if(TARGET ${target})
            target_compile_definitions(${target} PRIVATE
                ORVIX_PRODUCT_VERSION="${ORVIX_PRODUCT_VERSION}")
        endif()
    endforeach()
    _orvix_collect_targets(${CMAKE_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY"
           OR type STREQUAL "MODULE_LIBRARY")
            orvix_version_record(${target})
        endif()
    endforeach()
endfunction()
