hz_test(netbox_client_test netbox SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/netbox_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/netbox_reply_test.cpp
  LIBS hz_netbox)
hz_test(netbox_export_test netbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbox_export_test.cpp LIBS hz_netbox)
hz_test(netbox_run_test netbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/netbox_run_test.cpp LIBS hz_netbox)
