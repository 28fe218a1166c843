tm_add_test(tst_uDisplay SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uDisplay.cpp)
