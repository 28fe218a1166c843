tm_add_test(tst_uWebhookPage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uWebhookPage.cpp GUI TIMEOUT 300)
