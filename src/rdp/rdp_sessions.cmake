# The session table, its command queue and the input reader: the shared state the shell creates.
add_library(hz_rdp_sessions STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_sessions.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_input.cpp
            ${CMAKE_CURRENT_LIST_DIR}/rdp_input_state.cpp)
target_link_libraries(hz_rdp_sessions PUBLIC hz_common)
