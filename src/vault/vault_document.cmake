# Vault document records and their JSON form.
add_library(hz_vault_doc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/json_pull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_json_text_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_json_tree_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vault_json_writer.cpp)
target_link_libraries(hz_vault_doc PUBLIC hz_common_base)
