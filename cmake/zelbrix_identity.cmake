# The build's identity in every program (src/buildinfo/identity.h): one
# small object per grid, generated at build time so that it follows the
# commit without a new configure. The object is rewritten only when its text
# changes, so a new commit recompiles these objects and relinks the
# programs, and nothing else.
#
# Included from the main list file, this defines zelbrix_build_identity();
# run as a script (cmake -P), it writes one object's source.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DOUT=file -DSOURCE_DIR=dir -DVERSION=x -DBUILD_TYPE=x -DGRID=a,b,...
  # -DCONSTANTS=name=value,... [-DCOMMIT=x]
  if(NOT COMMIT)
    set(COMMIT unknown)
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
                      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND head)
        set(COMMIT ${head})
        # Tracked files changed since that commit: the build is not quite it.
        # No optional locks: builds in the same checkout run side by side.
        execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks -C ${SOURCE_DIR} status
                                --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(changed)
          string(APPEND COMMIT " with local changes")
        endif()
      endif()
    endif()
  endif()
  string(REPLACE "," ";" grid "${GRID}")
  set(names im jm nm lm ilm jlm ixm jym)
  set(grid_line "grid")
  foreach(k RANGE 7)
    list(GET names ${k} n)
    list(GET grid ${k} v)
    string(APPEND grid_line " ${n}=${v}")
  endforeach()
  string(REPLACE "," " " constants "${CONSTANTS}")
  set(text "version ${VERSION}\\ncommit ${COMMIT}\\nbuild type ${BUILD_TYPE}\\n${grid_line}\\n")
  string(APPEND text "run constants ${constants}\\n")
  string(REPLACE "\"" "\\\"" text "${text}")
  file(WRITE ${OUT}.new
"// Generated at build time from the build's settings and the checkout; do not edit.
#include \"buildinfo/identity.h\"

namespace {

// Kept in the program whether or not anything refers to it.
[[gnu::used]] const char kIdentity[] = \"zelbrix build identity\\n${text}\";
[[gnu::used]] const char kCommit[] = \"${COMMIT}\";

}  // namespace

const char* zb::build::identity() { return kIdentity; }
const char* zb::build::commit() { return kCommit; }
")
  file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.new)
  return()
endif()

set(ZELBRIX_COMMIT "" CACHE STRING
    "The commit the programs say they were built from (default: the checkout's)")

# <name>_identity: the object library of the identity of the programs built
# for `grid`. Link it into each program (and into the libraries that ask
# for the commit).
function(zelbrix_build_identity name grid)
  set(out ${CMAKE_BINARY_DIR}/identity/${name}_identity.cpp)
  string(REPLACE ";" "," grid_arg "${grid}")
  set(constants "")
  foreach(c DT NTSTM PT IDTAD NRADS NRADL NDASSIM DGNSTR DGNNUM TFCST)
    string(TOLOWER ${c} lower)
    list(APPEND constants "${lower}=${ZELBRIX_${c}}")
  endforeach()
  string(REPLACE ";" "," constants "${constants}")
  set(type "${CMAKE_BUILD_TYPE}")
  if(ZELBRIX_SANITIZE)
    string(APPEND type " with AddressSanitizer and UBSan")
  endif()
  add_custom_target(${name}_identity_source
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/identity
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DVERSION=${PROJECT_VERSION} "-DBUILD_TYPE=${type}" -DGRID=${grid_arg}
            -DCONSTANTS=${constants} "-DCOMMIT=${ZELBRIX_COMMIT}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    BYPRODUCTS ${out}
    COMMENT "The build identity of the ${name} programs"
    VERBATIM)
  add_library(${name}_identity OBJECT ${out})
  add_dependencies(${name}_identity ${name}_identity_source)
  target_include_directories(${name}_identity PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}_identity PRIVATE zelbrix_options)
endfunction()
