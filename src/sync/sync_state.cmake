add_library(hz_sync_state STATIC ${CMAKE_CURRENT_LIST_DIR}/sync_state.cpp ${CMAKE_CURRENT_LIST_DIR}/sync_restart.cpp)
target_link_libraries(hz_sync_state PUBLIC hz_common hz_vault_doc PRIVATE OpenSSL::Crypto)
