tm_add_test(tst_uRollup SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uRollup.cpp)
