hz_test(sftp_sessions_test sftp SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_sessions_test.cpp LIBS hz_sftp_sessions)
