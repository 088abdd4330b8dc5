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
