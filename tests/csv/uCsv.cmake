tm_add_test(tst_uCsv SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uCsv.cpp)
