tm_add_test(tst_uWebhook SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uWebhook.cpp TIMEOUT 300)
