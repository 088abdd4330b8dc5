# Adds every direct sub-folder of the current folder that holds a CMakeLists.txt,
# so that each subsystem brings its own targets without editing its parent.
function(vantor_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# One Qt Test executable per test folder, and one CTest entry per test class
# in it (found by its VANTOR_TEST(Class) line), so that `ctest -R TestX` runs
# that class alone and a failure names it. The executable takes the class
# name as its first argument.
function(vantor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  set(classes "")
  foreach(src IN LISTS T_SOURCES)
    if(src MATCHES "\\.cpp$")
      file(STRINGS ${src} lines REGEX "^VANTOR_TEST\\([A-Za-z0-9_]+\\)")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^VANTOR_TEST\\(([A-Za-z0-9_]+)\\).*" "\\1" cls "${line}")
        list(APPEND classes ${cls})
      endforeach()
      # A class added to or removed from a file takes effect at the next build.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    endif()
  endforeach()
  if(NOT classes)
    message(FATAL_ERROR "${name}: no VANTOR_TEST(Class) line in its sources")
  endif()
  foreach(cls IN LISTS classes)
    add_test(NAME ${cls} COMMAND ${name} ${cls})
    set_tests_properties(${cls} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      TIMEOUT 600)
  endforeach()
endfunction()

# The folders glob their sources, and with Ninja the moc step of a target
# does not run again when a glob adds a header to an existing build tree (the
# new class then fails to link: the step's dependencies are the files it
# scanned last time). Each configure keeps the list of a target's sources
# beside its build folder; when the list changed, the step's stamp is removed,
# so the next build runs the step again.
function(vantor_autogen_follows_sources dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(automoc ${t} AUTOMOC)
    if(NOT automoc)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    get_target_property(bindir ${t} BINARY_DIR)
    list(SORT sources)
    string(REPLACE ";" "\n" listing "${sources}\n")
    set(kept ${bindir}/CMakeFiles/${t}_sources.txt)
    set(old "")
    if(EXISTS ${kept})
      file(READ ${kept} old)
    endif()
    if(NOT old STREQUAL listing)
      file(WRITE ${kept} "${listing}")
      file(REMOVE ${bindir}/${t}_autogen/timestamp)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vantor_autogen_follows_sources(${sub})
  endforeach()
endfunction()
