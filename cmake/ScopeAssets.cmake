# The scope page's chart library comes from web/node_modules, which
# scripts/install-web.sh installs from web/package-lock.json (npm ci). The
# build needs it: without it, or with another version than the lockfile
# pins, the configuration stops and says what to run.
set(DQ_WEB_DIR "${PROJECT_SOURCE_DIR}/web")
set(_dq_uplot "${DQ_WEB_DIR}/node_modules/uplot")
file(READ "${DQ_WEB_DIR}/package-lock.json" _dq_lock)
string(JSON _dq_uplot_pinned GET "${_dq_lock}" packages node_modules/uplot version)
if(NOT EXISTS "${_dq_uplot}/package.json")
  message(FATAL_ERROR "The scope page needs uPlot ${_dq_uplot_pinned} from npm, which is not installed in "
                      "web/node_modules: run bash scripts/install-web.sh (npm ci from web/package-lock.json; "
                      "npm itself: bash scripts/install-deps.sh web)")
endif()
file(READ "${_dq_uplot}/package.json" _dq_uplot_package)
string(JSON _dq_uplot_installed GET "${_dq_uplot_package}" version)
if(NOT _dq_uplot_installed STREQUAL _dq_uplot_pinned)
  message(FATAL_ERROR "web/node_modules holds uPlot ${_dq_uplot_installed}, web/package-lock.json pins "
                      "${_dq_uplot_pinned}: run bash scripts/install-web.sh")
endif()
# Re-run the configuration when the lockfile or the installed package changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${DQ_WEB_DIR}/package-lock.json" "${_dq_uplot}/package.json")
set(DQ_UPLOT_JS "${_dq_uplot}/dist/uPlot.iife.min.js")
set(DQ_UPLOT_CSS "${_dq_uplot}/dist/uPlot.min.css")
