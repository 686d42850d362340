hz_test(host_resolution_test agent SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_resolution_test.cpp
        LIBS hz_host_resolution hz_test_support)
