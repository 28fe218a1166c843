tm_add_test(tst_uHostsView SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uHostsView.cpp GUI)
