# Desktop services: clipboard text and detached program start.
add_library(hz_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/desktop_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_spawn.cpp)
target_link_libraries(hz_platform_desktop PUBLIC hz_common PRIVATE PkgConfig::GTK)
