add_library(hz_rdp_sessions STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_sessions.cpp)
target_link_libraries(hz_rdp_sessions PUBLIC hz_common)
