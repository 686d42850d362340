hz_test(vault_document_test vault SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp LIBS hz_vault_doc)
