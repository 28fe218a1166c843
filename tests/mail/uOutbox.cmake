tm_add_test(tst_uOutbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uOutbox.cpp TIMEOUT 300)
