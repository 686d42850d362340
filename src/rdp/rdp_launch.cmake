# The external RDP client launcher (launch_session) and its row.
add_library(hz_rdp_launch STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rdp_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_launch_rows.cpp)
target_link_libraries(hz_rdp_launch PUBLIC hz_commands hz_vault PRIVATE hz_platform_desktop)
