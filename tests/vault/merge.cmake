hz_test(vault_merge_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/merge_test.cpp LIBS hz_merge)
