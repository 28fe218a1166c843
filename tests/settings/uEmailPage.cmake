tm_add_test(tst_uEmailPage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uEmailPage.cpp GUI TIMEOUT 300)
