tm_add_test(tst_uMailer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uMailer.cpp TIMEOUT 300)
