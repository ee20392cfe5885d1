// The files the scope page inlines, embedded by the build
// (cmake/EmbedFiles.cmake, from web/ and web/node_modules/uplot).
#pragma once

#include <cstddef>

namespace host {

struct embedded_file {
    const char* data;
    std::size_t size;
};

extern const embedded_file SCOPE_UPLOT_JS;   // uPlot.iife.min.js
extern const embedded_file SCOPE_UPLOT_CSS;  // uPlot.min.css
extern const embedded_file SCOPE_JS;         // web/scope.js
extern const embedded_file SCOPE_CSS;        // web/scope.css

}  // namespace host
