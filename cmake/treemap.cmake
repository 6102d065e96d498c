# The window's treemap layout, d3-hierarchy, embedded into velto-app: the map
# is drawn with it, so a build that serves the window must have it. Sets
# `velto_treemap_js` to the file to embed, taken from the first of:
#   VELTO_TREEMAP_JS                 a file named by whoever builds
#   Debian's node-d3-hierarchy       /usr/share/nodejs/d3-hierarchy/dist/
#   the npm copy                     src/velto-app/window/node_modules/ (scripts/install-deps)
# With none of them, configuring stops and says how to get one. A build with
# -DVELTO_WINDOW=OFF serves no window and needs none.
#
# The page uses d3.hierarchy with sum() and descendants(), and d3.treemap with
# tile(d3.treemapSquarify), size, paddingInner, paddingOuter, paddingTop and
# round: all there since d3-hierarchy 1.1 (Debian 12 ships 1.1.8, the npm copy
# is 3.1.2). Raise this when the page needs more.
set(VELTO_TREEMAP_MIN_VERSION 1.1)
set(VELTO_TREEMAP_JS "" CACHE FILEPATH
    "d3-hierarchy.min.js to embed into velto-app's window (default: Debian's, else the npm copy)")

# The version in the package.json two folders above `js` (dist/..), or "".
function(velto_treemap_version js out)
  get_filename_component(package "${js}" DIRECTORY)
  set(package "${package}/../package.json")
  set(version "")
  if(EXISTS "${package}")
    file(READ "${package}" manifest)
    string(JSON version ERROR_VARIABLE unreadable GET "${manifest}" version)
    if(unreadable)
      set(version "")
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

set(velto_treemap_js "")
if(NOT VELTO_WINDOW)
  # Nothing draws a map; the page's stand-in says so if it were ever served.
  set(velto_treemap_js ${window_dir}/missing-treemap.js)
  message(STATUS "velto-app: built without its window (VELTO_WINDOW=OFF)")
elseif(VELTO_TREEMAP_JS)
  if(NOT EXISTS "${VELTO_TREEMAP_JS}")
    message(FATAL_ERROR "VELTO_TREEMAP_JS names ${VELTO_TREEMAP_JS}, which does not exist")
  endif()
  set(velto_treemap_js "${VELTO_TREEMAP_JS}")
else()
  set(velto_treemap_rejected "")
  foreach(candidate
      /usr/share/nodejs/d3-hierarchy/dist/d3-hierarchy.min.js
      ${window_dir}/node_modules/d3-hierarchy/dist/d3-hierarchy.min.js)
    if(NOT EXISTS "${candidate}")
      continue()
    endif()
    velto_treemap_version("${candidate}" version)
    if(version AND version VERSION_GREATER_EQUAL VELTO_TREEMAP_MIN_VERSION)
      set(velto_treemap_js "${candidate}")
      message(STATUS "velto-app: the window's treemap is d3-hierarchy ${version} from ${candidate}")
      break()
    endif()
    list(APPEND velto_treemap_rejected "${candidate} (version '${version}')")
  endforeach()
  if(NOT velto_treemap_js)
    set(rejected "")
    if(velto_treemap_rejected)
      string(REPLACE ";" ", " rejected "${velto_treemap_rejected}")
      set(rejected " Found only ${rejected}, older than ${VELTO_TREEMAP_MIN_VERSION}.")
    endif()
    message(FATAL_ERROR
      "velto-app's window draws its map with d3-hierarchy ${VELTO_TREEMAP_MIN_VERSION} or later, "
      "and none was found.${rejected} Either install Debian's package "
      "(sudo apt install node-d3-hierarchy), or run scripts/install-deps, which installs it and "
      "the npm copy in src/velto-app/window/node_modules. Or configure with -DVELTO_WINDOW=OFF "
      "to build velto-app without its window.")
  endif()
endif()
