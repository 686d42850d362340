add_library(hz_sftp_sessions STATIC ${CMAKE_CURRENT_LIST_DIR}/sftp_sessions.cpp)
target_link_libraries(hz_sftp_sessions PUBLIC hz_common)
