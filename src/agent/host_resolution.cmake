# Host names to addresses (resolve_hosts).
add_library(hz_host_resolution STATIC ${CMAKE_CURRENT_LIST_DIR}/host_resolution.cpp)
target_link_libraries(hz_host_resolution PUBLIC hz_common)
# The command-table row; the composition root links this library.
add_library(hz_host_resolution_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/host_resolution_rows.cpp)
target_link_libraries(hz_host_resolution_rows PUBLIC hz_host_resolution hz_commands)
