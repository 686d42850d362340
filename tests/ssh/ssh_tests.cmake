add_library(hz_sshd_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/sshd_fixture.cpp)
target_include_directories(hz_sshd_fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(hz_sshd_fixture PUBLIC hz_common hz_test_support)
hz_test(ssh_connect_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_connect_test.cpp LIBS hz_ssh hz_sshd_fixture)
hz_test(ssh_terminal_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_terminal_test.cpp LIBS hz_ssh hz_sshd_fixture)
hz_test(ssh_unit_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_target_test.cpp ${CMAKE_CURRENT_LIST_DIR}/local_keys_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ssh_sessions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/putty_keys_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/known_host_keys_test.cpp ${CMAKE_CURRENT_LIST_DIR}/host_info_test.cpp
        LIBS hz_ssh hz_sshd_fixture)
hz_test(ssh_probe_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_test.cpp LIBS hz_ssh hz_sshd_fixture)
hz_test(ssh_keepalive_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_keepalive_test.cpp LIBS hz_ssh hz_sshd_fixture)
hz_test(ssh_host_facts_test ssh SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_facts_test.cpp LIBS hz_ssh hz_sshd_fixture)
