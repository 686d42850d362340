add_library(hz_sshd_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/sshd_fixture.cpp)
target_include_directories(hz_sshd_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hz_sshd_fixture PUBLIC hz_common)
hz_test(ssh_connect_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_connect_test.cpp LIBS hz_ssh hz_sshd_fixture)
