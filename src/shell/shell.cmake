# The desktop shell: window, web view, embedded front end, bridge, single instance, deep links.
include(${PROJECT_SOURCE_DIR}/cmake/hz_embed_assets.cmake)

add_executable(hz_asset_pack ${CMAKE_CURRENT_LIST_DIR}/asset_pack_tool.cpp)
target_link_libraries(hz_asset_pack PRIVATE PkgConfig::BROTLI)

# The front end: built by npm when asked, else whatever frontend/dist holds, else a placeholder page.
set(hz_frontend_dir ${PROJECT_SOURCE_DIR}/frontend)
if(HZ_BUILD_FRONTEND)
  file(GLOB_RECURSE hz_frontend_sources CONFIGURE_DEPENDS ${hz_frontend_dir}/src/* ${hz_frontend_dir}/public/*)
  set(hz_frontend_stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend-build.stamp)
  add_custom_command(
    OUTPUT ${hz_frontend_stamp}
    COMMAND npm run build
    COMMAND ${CMAKE_COMMAND} -E touch ${hz_frontend_stamp}
    WORKING_DIRECTORY ${hz_frontend_dir}
    DEPENDS ${hz_frontend_sources} ${hz_frontend_dir}/index.html ${hz_frontend_dir}/package.json
            ${hz_frontend_dir}/vite.config.ts
    COMMENT "Building the front end (npm run build)"
    USES_TERMINAL VERBATIM)
  set(hz_frontend_deps ${hz_frontend_stamp})
else()
  file(GLOB_RECURSE hz_frontend_deps CONFIGURE_DEPENDS ${hz_frontend_dir}/dist/*)
endif()
hz_embed_assets(NAME front_end OUT hz_front_end_source DIRS ${hz_frontend_dir}/dist DEPENDS ${hz_frontend_deps}
  PLACEHOLDER_TITLE "Halvex Zuvova")
hz_embed_assets(NAME icon OUT hz_icon_source
  FILES /128x128.png=${PROJECT_SOURCE_DIR}/icons/128x128.png /32x32.png=${PROJECT_SOURCE_DIR}/icons/32x32.png)

add_library(hz_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_call.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deep_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_drop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_glib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${hz_front_end_source}
  ${hz_icon_source})
target_link_libraries(hz_shell_core PUBLIC hz_common hz_dispatch PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::BROTLI)
if(HZ_DEV)
  target_compile_definitions(hz_shell_core PRIVATE HZ_DEV=1)
endif()
