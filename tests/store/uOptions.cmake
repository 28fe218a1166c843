tm_add_test(tst_uOptions SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uOptions.cpp)
