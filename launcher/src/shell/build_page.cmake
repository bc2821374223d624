# Builds the page (launcher/ui) into OUT_DIR: npm ci when node_modules is missing or older than the lock file,
# then the type check and the Vite build, all on NODE (put first on PATH, since npm and the tools start `node` from
# PATH, which may hold an older one when the build runs outside setup.sh). Run by the build with -P; every failure
# stops it.
foreach(var UI_DIR OUT_DIR NODE NPM NPX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_page.cmake needs -D${var}=")
  endif()
endforeach()
get_filename_component(node_dir ${NODE} DIRECTORY)
set(ENV{PATH} "${node_dir}:$ENV{PATH}")

set(marker ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  message(STATUS "Installing the page's npm packages (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

execute_process(COMMAND ${NPX} --no-install tsc --noEmit -p .
  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the page does not type-check (launcher/ui)")
endif()

execute_process(COMMAND ${NPX} --no-install vite build --logLevel warn --outDir ${OUT_DIR} --emptyOutDir
  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the page build failed (launcher/ui)")
endif()
