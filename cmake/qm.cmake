# qm_library(<target> [HOT]): a static library of every .cpp/.c in the current
# folder (not its subfolders that have their own CMakeLists.txt).
#
# In a tree that builds the fuzz targets (QM_BUILD_FUZZ) the product's code
# carries libFuzzer's coverage (QM_LIBRARY_OPTIONS), so that the targets are
# guided through it. A HOT library is the machine itself (the CPUs, the
# picture, the sound, the states taken every frame): coverage would make the
# tests that run it, linked from the same tree, several times slower, so it
# is built twice there: <target> without coverage for the tests and the
# program, <target>_fuzz with it for the fuzz targets (qm_all_fuzz). Every
# other library is built once and serves both.
function(qm_library target)
  cmake_parse_arguments(PARSE_ARGV 1 QL "HOT" "" "")
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  set(variants ${target})
  if(QL_HOT AND QM_BUILD_FUZZ)
    list(APPEND variants ${target}_fuzz)
  endif()
  foreach(t ${variants})
    add_library(${t} STATIC ${srcs})
    target_include_directories(${t} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${t} PUBLIC PkgConfig::SDL2 Threads::Threads)
    if(NOT QL_HOT OR t STREQUAL "${target}_fuzz")
      target_compile_options(${t} PRIVATE ${QM_LIBRARY_OPTIONS})
    endif()
  endforeach()
endfunction()

# The variants qm_library() made of <target>: itself, and <target>_fuzz when
# there is one.
function(qm_library_variants target out)
  set(list ${target})
  if(TARGET ${target}_fuzz)
    list(APPEND list ${target}_fuzz)
  endif()
  set(${out} ${list} PARENT_SCOPE)
endfunction()
