tm_add_test(tst_uResultQueue GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uResultQueue.cpp)
