tm_add_test(tst_uAutostart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uAutostart.cpp)
