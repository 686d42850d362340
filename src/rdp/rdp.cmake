# Events, frame batches, the certificate record, the connection rules and the relay of RDP sessions.
add_library(hz_rdp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rdp_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/known_rdp_certificates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_connect_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rdp_relay.cpp)
target_link_libraries(hz_rdp PUBLIC hz_rdp_sessions hz_common hz_commands hz_vault_doc PkgConfig::LZ4 OpenSSL::Crypto)
# The command-table rows; the composition root links this library.
add_library(hz_rdp_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_rows.cpp)
target_link_libraries(hz_rdp_rows PUBLIC hz_rdp hz_rdp_connect hz_commands)
# The connection sequence on FreeRDP.
add_library(hz_rdp_connect STATIC ${CMAKE_CURRENT_LIST_DIR}/rdp_connection.cpp ${CMAKE_CURRENT_LIST_DIR}/rdp_session.cpp)
target_link_libraries(hz_rdp_connect PUBLIC hz_rdp PkgConfig::FREERDP)
