add_library(hz_ssh STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ssh_sessions.cpp)
target_link_libraries(hz_ssh PUBLIC hz_common PkgConfig::LIBSSH)
