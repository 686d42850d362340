# The session table and its command queue: the shared state the composition root creates.
# The readers of page input and of the X.224 confirm: bytes in, values out (the fuzz target links them).
add_library(hz_rdp_codec STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_input.cpp ${CMAKE_CURRENT_LIST_DIR}/x224.cpp)
target_link_libraries(hz_rdp_codec PUBLIC hz_common_base)
# The input translation with its pressed-state model sits with the table: pure, no FreeRDP.
add_library(hz_rdp_sessions STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_sessions.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_input_state.cpp)
target_link_libraries(hz_rdp_sessions PUBLIC hz_common hz_rdp_codec)
