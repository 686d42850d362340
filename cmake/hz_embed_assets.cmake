# hz_embed_assets(NAME <name> OUT <var> [DIRS dir...] [FILES /request/path=file...] [DEPENDS dep...]
#                 [PLACEHOLDER_TITLE title])
# Packs the files with Brotli into a blob and a generated source defining hz::shell::<name>_assets();
# the path of that source is stored in <var>. Needs the host tool target hz_asset_pack.
function(hz_embed_assets)
  cmake_parse_arguments(A "" "NAME;OUT;PLACEHOLDER_TITLE" "DIRS;FILES;DEPENDS" ${ARGN})
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(blob ${gen}/${A_NAME}_assets.bin)
  set(src ${gen}/${A_NAME}_assets.cpp)
  set(args --name ${A_NAME} --blob ${blob} --source ${src})
  foreach(d ${A_DIRS})
    list(APPEND args --dir ${d})
  endforeach()
  set(file_deps)
  foreach(f ${A_FILES})
    list(APPEND args --file ${f})
    string(REGEX REPLACE "^[^=]*=" "" path ${f})
    list(APPEND file_deps ${path})
  endforeach()
  if(A_PLACEHOLDER_TITLE)
    list(APPEND args --placeholder-index ${A_PLACEHOLDER_TITLE})
  endif()
  add_custom_command(
    OUTPUT ${blob} ${src}
    COMMAND hz_asset_pack ${args}
    DEPENDS hz_asset_pack ${file_deps} ${A_DEPENDS}
    COMMENT "Packing ${A_NAME} assets"
    VERBATIM)
  set(${A_OUT} ${src} PARENT_SCOPE)
endfunction()
