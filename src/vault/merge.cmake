# Three-way merge of vault copies.
add_library(hz_merge STATIC ${CMAKE_CURRENT_LIST_DIR}/merge.cpp)
target_link_libraries(hz_merge PUBLIC hz_vault_doc hz_common)
