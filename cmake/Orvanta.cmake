# Helpers that give every deliverable the same shape.

# orvanta_program_part(TARGET...): targets the running program needs in its folder; the target
# "program" (what ./run.sh builds) builds them and nothing else. Libraries and plug-ins join by
# themselves; a helper program the shell starts joins with this.
function(orvanta_program_part)
  set_property(GLOBAL APPEND PROPERTY ORVANTA_PROGRAM_PARTS ${ARGN})
endfunction()

# orvanta_library(NAME SOURCES ... [PUBLIC_LINK ...] [PRIVATE_LINK ...])
# A shared library in the program folder. Its folder and the project's include/ are public.
function(orvanta_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LINK} PRIVATE ${A_PRIVATE_LINK})
  # A library's calls to its own functions are bound when it is linked, not looked up by name
  # in every library the program maps at each start: no program of ours replaces a function of
  # one of its libraries. Data (vtables, type information, statics) keeps one copy as before.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  # Only what other libraries, programs, plug-ins and tests use is exported: the classes and
  # functions marked with the library's <NAME>_EXPORT (from <Name>Export.h, made here). The rest
  # is bound inside the library, so the loader has that many fewer names to look up and relocate.
  # The sanitized build exports everything: UBSan's vptr check reads the type information of every
  # class it checks, also of classes other code only reaches through virtual calls. The export
  # list is still checked by the normal build, which links with hidden visibility.
  if(ORVANTA_SANITIZE)
    set(visibility default)
    set(inlines_hidden OFF)
  else()
    set(visibility hidden)
    set(inlines_hidden ON)
  endif()
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET ${visibility} CXX_VISIBILITY_PRESET ${visibility}
                                           VISIBILITY_INLINES_HIDDEN ${inlines_hidden})
  generate_export_header(${name} EXPORT_FILE_NAME ${ORVANTA_EXPORT_DIR}/${name}Export.h)
  add_dependencies(${name} orvanta_runtime)
  orvanta_program_part(${name})
endfunction()

# orvanta_plugin(NAME SOURCES ... [LINK ...])
# A plug-in: a shared library whose only export is CreatePlugin.
function(orvanta_plugin name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${A_LINK})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_dependencies(${name} orvanta_runtime)
  orvanta_program_part(${name})
  if(NOT A_SOURCES MATCHES "/empty\\.cpp$")
    set_property(GLOBAL APPEND PROPERTY ORVANTA_BUILT_PLUGINS ${name})
  endif()
endfunction()

# orvanta_tests(NAME SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s] [SPLIT suite ...])
# A GoogleTest executable, one CTest test, labelled "unit" unless LABELS says otherwise
# ("peer" for tests against a real DICOM peer, "gui" for offscreen windows). Each suite named by
# SPLIT runs as a CTest test of its own, NAME_<suite>, beside the rest: long suites then neither
# hold the others back nor share one time limit with them.
function(orvanta_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LINK;LABELS;SPLIT" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(ORVANTA_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 5")  # instrumented code runs several times slower
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE orvanta_testmain ${A_LINK})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${ORVANTA_TEST_DIR}
    BUILD_RPATH "${ORVANTA_BIN_DIR}")
  set(rest "")
  foreach(suite ${A_SPLIT})
    orvanta_add_test(${name}_${suite} ${name} "${suite}.*" "${A_LABELS}" ${A_TIMEOUT})
    string(APPEND rest ":${suite}.*")
  endforeach()
  if(rest)
    string(SUBSTRING "${rest}" 1 -1 rest)
    set(rest "-${rest}")
  endif()
  orvanta_add_test(${name} ${name} "${rest}" "${A_LABELS}" ${A_TIMEOUT})
endfunction()

function(orvanta_add_test test executable filter labels timeout)
  set(args --gtest_color=no)
  if(filter)
    list(APPEND args "--gtest_filter=${filter}")
  endif()
  add_test(NAME ${test} COMMAND ${executable} ${args} WORKING_DIRECTORY ${ORVANTA_TEST_DIR})
  set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVANTA_BIN_DIR=${ORVANTA_BIN_DIR};ORVANTA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# orvanta_sources(OUT DIRS...): the .cpp files of the given folders (relative to the current
# one). A library with no sources yet builds from one empty file, so every deliverable links.
function(orvanta_sources out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  if(NOT files)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    file(WRITE ${stub} "// Nothing built here yet.\n")
    set(files ${stub})
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# orvanta_folder_tests(NAME [LINK ...] [LABELS ...] [TIMEOUT s] [SPLIT suite ...]): tests/*.cpp of the current folder as one
# test executable, when there are any.
function(orvanta_folder_tests name)
  cmake_parse_arguments(A "" "TIMEOUT" "LINK;LABELS;SPLIT" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  # Screens registered for the shots tool are built there, not into the tests.
  list(FILTER tests EXCLUDE REGEX "Shots\\.cpp$")
  if(tests AND BUILD_TESTING)
    orvanta_tests(${name} SOURCES ${tests} LINK ${A_LINK} LABELS ${A_LABELS} TIMEOUT ${A_TIMEOUT}
                  SPLIT ${A_SPLIT})
  endif()
endfunction()

# orvanta_shots(SOURCES ... [LINK ...]): sources that register windows with ORVANTA_SHOT, built
# into the shots tool (tools/shots) with the given libraries; the current folder is on its
# include path.
function(orvanta_shots)
  cmake_parse_arguments(A "" "" "SOURCES;LINK" ${ARGN})
  foreach(source ${A_SOURCES})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ORVANTA_SHOT_SOURCES ${path})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORVANTA_SHOT_LINKS ${A_LINK})
  set_property(GLOBAL APPEND PROPERTY ORVANTA_SHOT_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
