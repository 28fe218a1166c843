tm_add_test(tst_uChartData SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uChartData.cpp)
