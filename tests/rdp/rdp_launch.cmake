hz_test(rdp_launch_test rdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_launch_test.cpp LIBS hz_test_dispatch_rig)
# Real X server, FreeRDP shadow server and client: kept out of the sanitizer run.
hz_test(rdp_launch_real_test "rdp;nosan" SOURCES ${CMAKE_CURRENT_LIST_DIR}/rdp_launch_real_test.cpp
        LIBS hz_test_dispatch_rig)
