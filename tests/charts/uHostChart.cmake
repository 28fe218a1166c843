tm_add_test(tst_uHostChart SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uHostChart.cpp GUI)
