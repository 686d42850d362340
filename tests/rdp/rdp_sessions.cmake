hz_test(rdp_sessions_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_sessions_test.cpp LIBS hz_rdp_sessions)
