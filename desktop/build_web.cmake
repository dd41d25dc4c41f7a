# Builds the pages with npm and compiles them into one compressed resource
# bundle, keyed by path:
#   cmake -DWEB_DIR=... -DDIST=... -DOUTPUT=... -DNPM=... -DGLIB_COMPILE_RESOURCES=... -P build_web.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${WEB_DIR}/node_modules/.package-lock.json"
   OR "${WEB_DIR}/package-lock.json" IS_NEWER_THAN "${WEB_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${WEB_DIR}" COMMAND_ERROR_IS_FATAL ANY)
endif()

execute_process(COMMAND "${WEB_DIR}/node_modules/.bin/tsc" --noEmit -p "${WEB_DIR}"
                WORKING_DIRECTORY "${WEB_DIR}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${WEB_DIR}/node_modules/.bin/vite" build --logLevel warn --outDir "${DIST}" --emptyOutDir
                WORKING_DIRECTORY "${WEB_DIR}" COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/tessik/desktop/web\">\n")
foreach(f IN LISTS files)
  string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(WRITE "${out_dir}/web.gresource.xml" "${xml}")

execute_process(COMMAND "${GLIB_COMPILE_RESOURCES}" --sourcedir "${DIST}" --generate-source --manual-register
                        --c-name tessik_web --target "${OUTPUT}" "${out_dir}/web.gresource.xml"
                COMMAND_ERROR_IS_FATAL ANY)
