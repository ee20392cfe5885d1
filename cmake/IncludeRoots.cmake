# Include roots, one per layer of the project.
#
# Sources include each other by folder: "control/frame_transforms.h",
# "block/controller_state.h". A target that may use a layer gets that
# layer's root: a folder in the build tree that holds nothing but a link
# named after the layer to the layer's source folder. A target without the
# root cannot include the layer's headers at all, so the layering is a
# property of the build: host code that includes a block internal does not
# compile.
set(DQ_INCLUDE_ROOTS "${PROJECT_BINARY_DIR}/include-roots")

# dq_include_root(<target> <INTERFACE|PUBLIC|PRIVATE> <layer>)
#   layer: a folder of the source tree, e.g. control, block, host, tools/trajectory
function(dq_include_root target scope layer)
  string(REPLACE "/" "-" root_name "${layer}")
  set(root "${DQ_INCLUDE_ROOTS}/${root_name}")
  set(link "${root}/${layer}")
  if(NOT EXISTS "${link}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${layer}" "${link}" SYMBOLIC COPY_ON_ERROR)
  endif()
  target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()
